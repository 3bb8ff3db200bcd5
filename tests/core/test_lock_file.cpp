// Cross-process lock files: taken, seen, released with the process, and asked about without
// being taken.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "core/lock_file.h"

namespace tavorin::core {
namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavorin-lock-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "sync.lock";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(LockFileTest, TakenOnceSeenAndGivenBack) {
  EXPECT_FALSE(LockFile::is_held(file_));  // never created
  {
    auto first = LockFile::try_acquire(file_);
    ASSERT_TRUE(first);
    EXPECT_TRUE(LockFile::is_held(file_));
    EXPECT_FALSE(LockFile::try_acquire(file_));  // also within this process
  }
  EXPECT_FALSE(LockFile::is_held(file_));
  EXPECT_TRUE(LockFile::try_acquire(file_));
}

TEST_F(LockFileTest, AskingNeverLooksLikeHolding) {
  // Many threads asking at once, while nobody holds the lock, all hear "free".
  std::atomic<int> said_held{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t)
    askers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) said_held += LockFile::is_held(file_) ? 1 : 0;
    });
  { std::ofstream touch(file_); }
  for (auto& a : askers) a.join();
  EXPECT_EQ(said_held, 0);
  // And asking does not stop a taker.
  for (int i = 0; i < 200; ++i) {
    std::thread ask([&] { LockFile::is_held(file_); });
    auto lock = LockFile::try_acquire(file_);
    ask.join();
    ASSERT_TRUE(lock) << "round " << i;
  }
}

TEST_F(LockFileTest, ReleasedWhenTheHolderIsKilledAndWaitedFor) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = LockFile::try_acquire(file_);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(LockFile::is_held(file_));
  EXPECT_FALSE(LockFile::try_acquire(file_));
  std::thread killer([child] {
    ::usleep(100000);
    ::kill(child, SIGKILL);
  });
  LockFile waited = LockFile::acquire(file_);  // returns once the holder is gone
  killer.join();
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(LockFile::is_held(file_));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tavorin::core
