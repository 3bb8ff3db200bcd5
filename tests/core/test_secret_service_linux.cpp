// The Linux secret store against a Secret Service that never answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "settings_fixture.h"

namespace tavorin::core {
namespace {

// A bus address whose peer accepts the connection and never answers: libsecret would wait.
TEST_F(SettingsTest, SilentSecretServiceIsBoundedAndTheKeyNeverReachesTheFile) {
  fs::path sock = dir_ / "silent.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);

  std::shared_ptr<SecretStore> store = make_secret_store(std::chrono::milliseconds(500), "silent");
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(store->lookup(), SecretStoreError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A key from elsewhere never reaches the file.
  Config fresh = load_config(files_, deployment_, store);
  save_config(fresh);
  EXPECT_EQ(read(files_.config).find(deployment_.default_api_key), std::string::npos);

  // A key the file held itself stays there while no store takes it: dropping it would lose it.
  const std::string own = "{\n  \"api_key\": \"secret_value\",\n  \"pc_name\": \"PC-a\"\n}";
  write(files_.config, own);
  fs::permissions(files_.config, fs::perms(0644));
  Config cfg = load_config(files_, deployment_, store);
  cfg.change([](Json& d) { d["projects"] = Json::object(); });
  save_config(cfg);
  EXPECT_EQ(cfg.server_access().key, "secret_value");
  EXPECT_EQ(read(files_.config),
            "{\n  \"api_key\": \"secret_value\",\n  \"pc_name\": \"PC-a\",\n  \"projects\": {}\n}");
  // Left there, it is for this user alone, and the log says where it is.
  EXPECT_EQ(fs::status(files_.config).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(log_lines_containing("access key left in " + files_.config.string() +
                                 " (readable only by this user)"),
            1);
  // Changed in memory, the new key is not written either, the save says it kept it nowhere,
  // and the key the file held is not lost for it.
  cfg.change([](Json& d) { d["api_key"] = "changed_value"; });
  const KeySave saved = save_config(cfg);
  EXPECT_FALSE(saved.kept);
  EXPECT_FALSE(saved.store_error.empty());
  EXPECT_EQ(read(files_.config),
            "{\n  \"api_key\": \"secret_value\",\n  \"pc_name\": \"PC-a\",\n  \"projects\": {}\n}");
  EXPECT_EQ(log_lines_containing("secret_value"), 0);
  EXPECT_EQ(log_lines_containing("kept in memory only"), 1);
  ::close(fd);
}

}  // namespace
}  // namespace tavorin::core
