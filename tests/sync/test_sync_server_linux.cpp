// The whole-project tests' server on Linux: tavorin-server in the test's process.
#include "server/sync_server.h"
#include "test_sync_server.h"

namespace tavorin::test {

struct TestSyncServer::Impl {
  std::unique_ptr<server::SyncServer> server;
  std::string url;
};

TestSyncServer::TestSyncServer(const std::filesystem::path& dir) : impl_(std::make_unique<Impl>()) {
  server::ServerOptions options;
  options.data_dir = dir / "server-data";
  options.port = 0;
  std::filesystem::create_directories(options.data_dir);
  impl_->server = std::make_unique<server::SyncServer>(options, server::AccessKeys({"test-key"}));
  impl_->server->start();
  impl_->url = impl_->server->base_url();
}

TestSyncServer::~TestSyncServer() = default;

std::string TestSyncServer::url() const {
  return impl_->url;
}

// The port stays what it was, now with nothing listening on it.
void TestSyncServer::stop() {
  impl_->server.reset();
}

}  // namespace tavorin::test
