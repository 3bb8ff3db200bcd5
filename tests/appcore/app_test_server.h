// A real tavorin-server on a loopback port, in the test's process, that a test can stop and
// start again on the same port (the server going down and coming back).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
  server::SyncServer& server() { return *server_; }

 private:
  std::filesystem::path data_dir_;
  int port_ = 0;
  std::unique_ptr<server::SyncServer> server_;
};

}  // namespace tavorin::test
