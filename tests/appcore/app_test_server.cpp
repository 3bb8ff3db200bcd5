// The restartable loopback server of the app tests.
#include "app_test_server.h"

#include "server/sync_server.h"

namespace tavorin::test {

AppTestServer::AppTestServer(const std::filesystem::path& data_dir) : data_dir_(data_dir) {
  start();
}

AppTestServer::~AppTestServer() {
  stop();
}

std::string AppTestServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void AppTestServer::stop() {
  if (server_) server_->stop();
  server_.reset();
}

void AppTestServer::start() {
  if (server_) return;
  server::ServerOptions options;
  options.data_dir = data_dir_;
  options.host = "127.0.0.1";
  options.port = port_;  // 0 the first time: any free port
  server_ = std::make_unique<server::SyncServer>(
      options, server::AccessKeys({"test-key", "test-key-0123456789"}));
  server_->start();
  port_ = server_->port();
}

}  // namespace tavorin::test
