// The sync lock and its guard.
#include "appcore/sync_lock.h"

#include <utility>

namespace tavorin::appcore {

bool SyncLock::try_take() {
  std::lock_guard guard(mutex_);
  if (held_) return false;
  held_ = true;
  taken_at_ = sync::progress_mark();
  return true;
}

void SyncLock::take() {
  std::unique_lock guard(mutex_);
  freed_.wait(guard, [this] { return !held_; });
  held_ = true;
  taken_at_ = sync::progress_mark();
}

void SyncLock::give() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

bool SyncLock::syncing() const {
  std::lock_guard guard(mutex_);
  return held_;
}

std::optional<sync::ProgressMark> SyncLock::job_start() const {
  std::lock_guard guard(mutex_);
  if (!held_) return std::nullopt;
  return taken_at_;
}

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

}  // namespace tavorin::appcore
