// The status bar's view of the running sync job: what it has moved of what the listings said
// must move, from the process's progress counters (sync/progress.h), and the watch that hands
// each change of it to a front end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "appcore/front_end.h"
#include "appcore/sync_lock.h"
#include "sync/progress.h"

namespace tavorin::appcore {

// What a job has moved between `since` (the counters when it took the sync lock) and `now`. No
// value while its listings have planned nothing: a job that only scans shows no bar. Entries
// found equal count as moved, so the moved figures are held at the plan.
std::optional<SyncProgress> sync_progress(const sync::ProgressMark& since,
                                          const sync::ProgressMark& now);

// How often the watch looks at the counters.
inline constexpr std::chrono::milliseconds PROGRESS_TICK{250};

// The watch thread's body, until `running` turns false or `stop` is requested: every tick, the
// progress of the job that holds `lock` (no value while none does). `show` gets each value that
// differs from the one before, starting from no value: an idle app is told nothing, a job's end
// once.
void watch_sync_progress(const SyncLock& lock, const std::atomic<bool>& running,
                         std::stop_token stop,
                         const std::function<void(const std::optional<SyncProgress>&)>& show);

}  // namespace tavorin::appcore
