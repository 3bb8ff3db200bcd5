// The whole-project tests' server on Windows: the Linux tavorin-server that scripts/test-windows
// runs beside Wine.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "test_sync_server.h"

namespace tavorin::test {

struct TestSyncServer::Impl {
  std::string url;
};

TestSyncServer::TestSyncServer(const std::filesystem::path&) : impl_(std::make_unique<Impl>()) {
  const char* url = std::getenv("TAVORIN_HOST_SYNC_SERVER");
  if (!url || !*url)
    throw std::runtime_error("TAVORIN_HOST_SYNC_SERVER is not set (run scripts/test-windows)");
  impl_->url = url;
}

TestSyncServer::~TestSyncServer() = default;

std::string TestSyncServer::url() const {
  return impl_->url;
}

// The shared server keeps running for the other tests: this test's requests go to a loopback
// port where nothing listens instead.
void TestSyncServer::stop() {
  impl_->url = "http://127.0.0.1:1";
}

}  // namespace tavorin::test
