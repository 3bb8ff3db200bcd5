// The sync lock.
#include "appcore/sync_lock.h"

namespace tavorin::appcore {

// A flag guarded by a mutex marks a running job: the mutex is held only within each call, while
// the flag and start mark, always set together, last as long as the job.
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
  // One waiter is enough to wake, since only one can take the lock.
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

}  // namespace tavorin::appcore
