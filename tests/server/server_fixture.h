// A tavorin-server started in-process on an ephemeral loopback port, and a client Config
// pointing at it, for tests that go through the real api_call.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/temp_dir.h"
#include "core/api.h"
#include "core/content_frames.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "core/settings.h"
#include "server/sync_server.h"

namespace tavorin::server::testing {

using tavorin::test::TempDir;

inline constexpr const char* TEST_KEY = "test-key-0123456789";

inline constexpr std::int64_t MiB = 1024 * 1024;

// One record of a body in frames: the head's frame, then `content`.
inline std::string record(const core::Json& head, const std::string& content = "") {
  return core::frame_head(head.dump()) + content;
}

// The closing record of a push in frames to project "p".
inline const core::Json BATCH = {
    {"project", "p"}, {"pc_name", "PC-A"}, {"category", "project-files"}, {"source", "app"}};

std::unique_ptr<core::Config> client_config(const std::string& server_url, const std::string& key,
                                            const std::filesystem::path& settings_dir);

// Status and parsed body of a raw request (for what api_call does not show: status codes).
struct RawReply {
  int status = 0;
  std::string body;
  core::Json json;  // null when the body is not JSON
};
RawReply raw_request(const std::string& base_url, const std::string& method,
                     const std::string& path, const std::string& body,
                     const std::optional<std::string>& key);

std::string bytes_of_all_values();

// The tavorin-server executable, run as a child with its output on a pipe.
class ServerProcess {
 public:
  // `launcher`, when given, is a command that runs the rest of the line (the executable and
  // `args`) in its place.
  explicit ServerProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& launcher = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts it on a free loopback port with TEST_KEY as its only key (in a file beside
  // `data_dir`), the data in `data_dir` and `extra` arguments; returns once it says where it
  // listens. Throws std::runtime_error with its output when it does not.
  static std::unique_ptr<ServerProcess> serving(const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& extra = {},
                                                const std::vector<std::string>& launcher = {});

  // Reads output until `marker` shows up or the process closes its output.
  std::string read_until(const std::string& marker);
  // The exit status, waiting at most `limit`; -1 when it is still running then.
  int wait_exit(std::chrono::seconds limit);
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string url() const { return url_; }
  // Resident memory now and at its peak, in bytes, from /proc.
  std::int64_t rss_bytes() const;
  std::int64_t peak_rss_bytes() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string url_;
  std::string output_;
};

// A plain TCP connection to a loopback port, for what no well-behaved client sends.
class RawConnection {
 public:
  // From `source`, another loopback address, when it is given.
  explicit RawConnection(int port, const char* source = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer has closed or reset the connection.
  bool send(std::string_view bytes);
  // Everything the peer sends until it closes the connection or `limit` passes.
  std::string read_all(std::chrono::milliseconds limit);
  // Whether the peer closes (or resets) the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The status code of the first response in `reply`, 0 when there is none.
int status_of(const std::string& reply);  // every byte value 0..255, twice, then some random bytes

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the server on the same data directory.
  void restart();

  // api_call with no retries (a refused request answers at once) and a short time-out.
  std::optional<core::Json> call(const std::string& endpoint,
                                 const core::Json& data = core::Json::object());

  core::Json push(const std::string& project, const std::string& category,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& pc_name = "PC-A", const std::string& source = "app");
  // Pulls every page; the files as path -> content in the order received.
  std::vector<std::pair<std::string, std::string>> pull_all(const std::string& project,
                                                            const std::string& category,
                                                            const std::string& pc_name = "PC-B");
  std::vector<core::ServerProject> projects(bool app_only = false);

  ServerOptions options_;
  TempDir dir_;
  std::unique_ptr<SyncServer> server_;
  std::unique_ptr<core::Config> cfg_;
};

}  // namespace tavorin::server::testing
