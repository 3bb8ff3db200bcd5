// The running job's progress and its watch.
#include "appcore/progress_watch.h"

#include <algorithm>

#include "appcore/texts.h"
#include "core/pause.h"

namespace tavorin::appcore {

std::optional<SyncProgress> sync_progress(const sync::ProgressMark& since,
                                          const sync::ProgressMark& now) {
  SyncProgress p;
  p.files_planned = now.files_planned - since.files_planned;
  if (p.files_planned <= 0) return std::nullopt;
  p.bytes_planned = std::max<std::int64_t>(now.bytes_planned - since.bytes_planned, 0);
  p.files_done = std::clamp<std::int64_t>(now.files_moved - since.files_moved, 0, p.files_planned);
  p.bytes_done = std::clamp<std::int64_t>(now.bytes_moved - since.bytes_moved, 0, p.bytes_planned);
  // Empty files move no bytes: their count is then the only measure.
  p.percent = p.bytes_planned > 0 ? static_cast<int>(p.bytes_done * 100 / p.bytes_planned)
                                  : static_cast<int>(p.files_done * 100 / p.files_planned);
  p.text = text::progress(p.files_done, p.files_planned, p.bytes_done, p.bytes_planned);
  return p;
}

void watch_sync_progress(const SyncLock& lock, const std::atomic<bool>& running,
                         std::stop_token stop,
                         const std::function<void(const std::optional<SyncProgress>&)>& show) {
  std::optional<SyncProgress> shown;
  while (running) {
    // The tick is the display's rhythm, not a pause to skip: the real clock.
    if (!core::wait_for(stop, PROGRESS_TICK)) return;
    const std::optional<sync::ProgressMark> since = lock.job_start();
    std::optional<SyncProgress> now;
    if (since) now = sync_progress(*since, sync::progress_mark());
    if (now == shown) continue;
    shown = std::move(now);
    show(shown);
  }
}

}  // namespace tavorin::appcore
