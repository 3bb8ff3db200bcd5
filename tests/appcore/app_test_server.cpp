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
  // Null after an earlier stop(), so the destructor can follow a test that already stopped the
  // server.
  if (server_) server_->stop();
  server_.reset();
}

void AppTestServer::start() {
  if (server_) return;
  server::ServerOptions options;
  options.data_dir = data_dir_;
  options.host = "127.0.0.1";
  options.port = port_;  // 0 the first time: any free port
  // At 0 the option keeps its default, so restart_with_max_body(0) lifts an earlier limit.
  if (max_body_bytes_ > 0) options.max_body_bytes = max_body_bytes_;
  server_ = std::make_unique<server::SyncServer>(
      options, server::AccessKeys({"test-key", "test-key-0123456789"}));
  server_->start();
  // Keeps the port actually bound, so a later start() asks for it again and url() stays the same.
  port_ = server_->port();
}

void AppTestServer::restart_with_max_body(std::size_t bytes) {
  // Must come first: start() returns at once while server_ is set, leaving the old limit in force.
  stop();
  max_body_bytes_ = bytes;
  start();
}

}  // namespace tavorin::test
