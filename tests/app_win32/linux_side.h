// The Linux side of a Windows test under Wine: Wine starts Linux programs as it starts Windows
// ones, so a test can run a real tavorin-server (and tavorin-cli) of the native build beside
// it. Their paths come from the environment that scripts/test-windows sets.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tavorin::test {

namespace fs = std::filesystem;

// The Linux path of a Windows path, and back.
std::string unix_path(const fs::path& windows_path);
fs::path windows_path(const std::string& unix_path);

// Runs `script` with /bin/sh on the Linux side and waits for it, at most `limit`; true when it
// ended with status 0. Its output goes to `log` (a Windows path) when given.
bool run_linux_script(const std::string& script, DWORD limit_ms = 60000);

// A tavorin-server of the native build on an ephemeral loopback port with a data folder and
// an access key of its own; stopped (and its data removed) by the destructor.
class LinuxServer {
 public:
  // No value when TAVORIN_HOST_SERVER does not name the server program.
  static std::optional<std::string> program();

  // Throws std::runtime_error when the server does not start.
  explicit LinuxServer(const fs::path& scratch);
  ~LinuxServer();
  LinuxServer(const LinuxServer&) = delete;
  LinuxServer& operator=(const LinuxServer&) = delete;

  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }

 private:
  fs::path scratch_;
  std::string url_;
  std::string key_;
};

}  // namespace tavorin::test
