// A real tavorin-server on a loopback port, in the test's process, that a test can stop and
// start again on the same port (the server going down and coming back).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace tavorin::server {
class SyncServer;
}

namespace tavorin::test {

// It accepts the access keys of the sync tests' settings and of the app tests' settings.
class AppTestServer {
 public:
  explicit AppTestServer(const std::filesystem::path& data_dir);
  ~AppTestServer();

  std::string url() const;
  void stop();
  void start();  // again, on the same port and data
  // Stops and starts again taking request bodies of at most `bytes` (a server that refuses a
  // push batch as too large, with its reason).
  void restart_with_max_body(std::size_t bytes);
  server::SyncServer& server() { return *server_; }

 private:
  std::filesystem::path data_dir_;
  int port_ = 0;
  std::size_t max_body_bytes_ = 0;  // 0: the server's default
  std::unique_ptr<server::SyncServer> server_;
};

// Whether `condition` holds within `limit`, asked every 20 ms.
template <class F>
bool wait_for(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tavorin::test
