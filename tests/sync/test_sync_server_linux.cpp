// The whole-project tests' server on Linux: tavorin-server in the test's process.
#include "in_process_server.h"
#include "server/sync_server.h"
#include "test_sync_server.h"

namespace tavorin::test {

struct TestSyncServer::Impl {
  std::unique_ptr<server::SyncServer> server;
  std::string url;
};

TestSyncServer::TestSyncServer(const std::filesystem::path& dir) : impl_(std::make_unique<Impl>()) {
  impl_->server = start_sync_server(dir);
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
