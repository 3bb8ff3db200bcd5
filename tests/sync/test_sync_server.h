// The tavorin-server that the whole-project tests sync through, with the access key "test-key".
// On Linux one runs in the test's process with its data under `dir`. On Windows, where the
// server is not built, the tests use the Linux one that scripts/test-windows starts and names in
// TAVORIN_HOST_SYNC_SERVER; every test of a run shares it, so each syncs projects of names of its
// own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tavorin::test {

class TestSyncServer {
 public:
  explicit TestSyncServer(const std::filesystem::path& dir);
  ~TestSyncServer();
  TestSyncServer(const TestSyncServer&) = delete;
  TestSyncServer& operator=(const TestSyncServer&) = delete;

  std::string url() const;
  // From now on nothing answers at url().
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavorin::test
