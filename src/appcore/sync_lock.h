// The process-wide sync lock: at most one sync job (a whole piece of sync work) at a time.
// It belongs to the job, not to a thread: a job may take it on one thread and give it back on
// another, so it is a flag with a condition variable, not a mutex.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "sync/progress.h"

namespace tavorin::appcore {

class SyncLock {
 public:
  // Takes the lock when no job holds it; fails at once otherwise. Never waits.
  bool try_take();
  // Waits until no job holds the lock, then takes it. Never call it on the UI thread.
  void take();
  // Gives the lock back; any thread may do it for the job that holds it.
  void give();
  // True exactly while a job holds the lock: it changes in the same step as the lock.
  bool syncing() const;
  // The progress counters (sync/progress.h) as they stood when the job that holds the lock took
  // it, read in the same step: what the job has moved is the difference to now. No value while
  // no job holds the lock.
  std::optional<sync::ProgressMark> job_start() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  sync::ProgressMark taken_at_;
};

}  // namespace tavorin::appcore
