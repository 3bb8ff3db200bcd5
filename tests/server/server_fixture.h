// A tavorin-server started in-process on an ephemeral loopback port, and a client Config
// pointing at it, for tests that go through the real api_call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../support/temp_dir.h"
#include "core/api.h"
#include "core/protocol.h"
#include "core/settings.h"
#include "server/sync_server.h"

namespace tavorin::server::testing {

using tavorin::test::TempDir;

inline constexpr const char* TEST_KEY = "test-key-0123456789";

std::unique_ptr<Config> client_config(const std::string& server_url, const std::string& key,
                                      const std::filesystem::path& settings_dir);

// Status and parsed body of a raw request (for what api_call does not show: status codes).
struct RawReply {
  int status = 0;
  std::string body;
  Json json;  // null when the body is not JSON
};
RawReply raw_request(const std::string& base_url, const std::string& method,
                     const std::string& path, const std::string& body,
                     const std::optional<std::string>& key);

std::string bytes_of_all_values();  // every byte value 0..255, twice, then some random bytes

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the server on the same data directory.
  void restart();

  // api_call with no retries (a refused request answers at once) and a short time-out.
  std::optional<Json> call(const std::string& endpoint, const Json& data = Json::object());

  Json push(const std::string& project, const std::string& category,
            const std::vector<std::pair<std::string, std::string>>& files,
            const std::string& pc_name = "PC-A", const std::string& source = "app");
  // Pulls every page; the files as path -> content in the order received.
  std::vector<std::pair<std::string, std::string>> pull_all(const std::string& project,
                                                            const std::string& category,
                                                            const std::string& pc_name = "PC-B");
  std::vector<ServerProject> projects(bool app_only = false);

  ServerOptions options_;
  TempDir dir_;
  std::unique_ptr<SyncServer> server_;
  std::unique_ptr<Config> cfg_;
};

}  // namespace tavorin::server::testing
