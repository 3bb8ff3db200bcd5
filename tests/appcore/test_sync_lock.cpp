// The sync lock: one job at a time, given back on every way out, owned by the job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "appcore/sync_lock.h"

namespace tavorin::appcore {
namespace {

using namespace std::chrono_literals;

// A job's hold of the sync lock, given back on every way out, as the app's jobs hold it. Movable,
// so the job can carry it from the thread that took it to the worker that runs it.
class SyncLockGuard {
 public:
  // Takes the lock, waiting.
  explicit SyncLockGuard(SyncLock& lock);
  // Takes the lock if free: no value when another job holds it.
  static std::optional<SyncLockGuard> try_take(SyncLock& lock);

  SyncLockGuard() = default;  // holds nothing
  SyncLockGuard(SyncLockGuard&& other) noexcept;
  SyncLockGuard& operator=(SyncLockGuard&& other) noexcept;
  SyncLockGuard(const SyncLockGuard&) = delete;
  SyncLockGuard& operator=(const SyncLockGuard&) = delete;
  ~SyncLockGuard();

  bool holds() const { return lock_ != nullptr; }
  // Gives the lock back now (also done by the destructor).
  void give();

 private:
  SyncLock* lock_ = nullptr;
};

SyncLockGuard::SyncLockGuard(SyncLock& lock) : lock_(&lock) {
  lock.take();
}

std::optional<SyncLockGuard> SyncLockGuard::try_take(SyncLock& lock) {
  if (!lock.try_take()) return std::nullopt;
  SyncLockGuard held;
  held.lock_ = &lock;
  return held;
}

SyncLockGuard::SyncLockGuard(SyncLockGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)) {}

SyncLockGuard& SyncLockGuard::operator=(SyncLockGuard&& other) noexcept {
  if (this != &other) {
    give();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

SyncLockGuard::~SyncLockGuard() {
  give();
}

void SyncLockGuard::give() {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->give();
}

TEST(SyncLock, TakeIfFreeFailsWhileAJobHoldsIt) {
  SyncLock lock;
  EXPECT_FALSE(lock.syncing());
  auto job = SyncLockGuard::try_take(lock);
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(lock.syncing());
  EXPECT_FALSE(SyncLockGuard::try_take(lock).has_value());
  EXPECT_FALSE(lock.try_take());
  job->give();
  EXPECT_FALSE(lock.syncing());
  EXPECT_TRUE(SyncLockGuard::try_take(lock).has_value());  // taken and given back at once
  EXPECT_FALSE(lock.syncing());
}

TEST(SyncLock, GivenBackWhenTheJobFails) {
  SyncLock lock;
  auto failing_job = [&] {
    SyncLockGuard held(lock);
    EXPECT_TRUE(lock.syncing());
    throw std::runtime_error("transfer failed");
  };
  EXPECT_THROW(failing_job(), std::runtime_error);
  EXPECT_FALSE(lock.syncing());
  EXPECT_TRUE(lock.try_take());
}

TEST(SyncLock, TakenOnOneThreadGivenBackOnAnother) {
  SyncLock lock;
  auto job = SyncLockGuard::try_take(lock);  // the UI thread takes it if free...
  ASSERT_TRUE(job.has_value());
  std::promise<bool> seen_inside;
  std::thread worker([held = std::move(*job), &seen_inside, &lock]() mutable {
    seen_inside.set_value(lock.syncing());
    held.give();  // ...and the job's worker gives it back
  });
  worker.join();
  EXPECT_TRUE(seen_inside.get_future().get());
  EXPECT_FALSE(lock.syncing());
}

TEST(SyncLock, WaitingJobsRunOneAfterTheOther) {
  SyncLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> done{0};
  auto job = [&] {
    SyncLockGuard held(lock);
    const int now = ++inside;
    int seen = most_inside.load();
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(5ms);
    --inside;
    ++done;
  };
  auto first = SyncLockGuard::try_take(lock);
  std::thread a(job), b(job), c(job);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done.load(), 0);  // all three wait while the first job holds the lock
  first->give();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_FALSE(lock.syncing());
}

TEST(SyncLock, MovedGuardGivesBackOnce) {
  SyncLock lock;
  {
    SyncLockGuard outer;
    {
      SyncLockGuard inner(lock);
      outer = std::move(inner);
    }
    EXPECT_TRUE(lock.syncing());  // the moved-from guard gave nothing back
  }
  EXPECT_FALSE(lock.syncing());
}

}  // namespace
}  // namespace tavorin::appcore
