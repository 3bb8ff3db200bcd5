// The auto-sync loop.
#include "appcore/auto_sync.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "appcore/failure_cause.h"
#include "appcore/project_paths.h"
#include "appcore/texts.h"
#include "core/api.h"
#include "core/error_reason.h"
#include "core/log.h"
#include "core/project_list.h"
#include "sync/path_text.h"
#include "sync/server_client.h"

namespace tavorin::appcore {

bool server_is_up(const core::Config& cfg) {
  try {
    const sync::InfoReply info = sync::HttpServerClient(cfg).info(1, 15);
    // A server that refuses the key is there: the sync then says what it refused, which
    // "Server OFFLINE" would hide.
    if (!info.result) return info.result.failure == core::ApiFailure::key_refused;
    return info.running;
  } catch (...) {
    return false;
  }
}

bool auto_sync_project(const core::Config& cfg, const AutoSyncHooks& hooks, const ProjectFolder& p,
                       bool* every_project, std::map<std::string, std::int64_t>* held_told) {
  try {
    const sync::SyncResult r = hooks.sync_project(p.name, p.folder);
    if (r.deletions_held > 0) {
      // A question would wait for someone in front of the screen: "Sync ora" asks it. The
      // notification tells it once, and again only when the number changes.
      core::log::info("Auto-sync " + p.name + ": " + sync::to_text(r));
      const std::string waiting = text::deletions_waiting(p.name, r.deletions_held);
      hooks.post_status([waiting] { return waiting; });
      if (!held_told || std::exchange((*held_told)[p.name], r.deletions_held) != r.deletions_held)
        hooks.notify(text::NOTIFY_TITLE, waiting, false);
      return true;
    }
    if (held_told) held_told->erase(p.name);
    if (r.pushed_files + r.pushed_claude + r.pulled_files + r.pulled_claude + r.conflicts +
            r.left_over + r.deleted >
        0) {
      core::log::info("Auto-sync " + p.name + ": " + sync::to_text(r));
      hooks.post_status([r] {
        return text::auto_synced() + text::moved_note(r.bytes_sent, r.bytes_received) +
               text::outcome_note(r.conflicts, r.left_over, r.excluded, r.names_left_out, r.deleted,
                                  0, r.too_large);
      });
    }
    return true;
  } catch (const std::exception& e) {
    core::log::error_once("Auto-sync error: " + p.name + ": " + core::error_log_text(e));
    hooks.post_status(
        [shown = text::auto_sync_failed(p.name, failure_cause(cfg, e))] { return shown; });
    if (every_project) *every_project = fails_every_project(e);
    return false;
  }
}

AutoSyncLoop::AutoSyncLoop(core::Config& cfg, SyncLock& lock, const std::atomic<bool>& running,
                           bool& server_online, bool& offline_notified, AutoSyncHooks hooks)
    : cfg_(cfg),
      lock_(lock),
      running_(running),
      hooks_(std::move(hooks)),
      server_online_(server_online),
      offline_notified_(offline_notified) {}

void AutoSyncLoop::run() {
  hooks_.sleep(std::chrono::seconds(5));
  while (running_) {
    pass();
    if (!pause()) return;
  }
}

void AutoSyncLoop::pass() {
  bool up = false;
  try {
    up = hooks_.health_check();
  } catch (...) {
    up = false;
  }
  watch_transition(up);
  sync_part();
}

void AutoSyncLoop::watch_transition(bool up) {
  if (server_online_ && !up) {
    server_online_ = false;
    core::log::warning("Server went offline");
    hooks_.post_status([] { return std::string(text::SERVER_OFFLINE_STATUS); });
    offline_notified_ = true;
    hooks_.notify(text::NOTIFY_TITLE, text::SERVER_OFFLINE_NOTICE, false);
  } else if (!server_online_ && up) {
    server_online_ = true;
    offline_notified_ = false;
    core::log::info("Server back online");
    hooks_.notify(text::NOTIFY_TITLE, text::SERVER_ONLINE_NOTICE, true);
    hooks_.post_status([] { return std::string(text::SERVER_ONLINE_STATUS); });
  }
}

void AutoSyncLoop::sync_part() {
  if (!hooks_.sync_in_pass || !server_online_) return;
  if (core::listed_projects(cfg_).empty()) return;
  try {
    std::optional<SyncJobHold> hold = SyncJobHold::take_if_free(lock_, cfg_);
    if (!hold) return;
    // The copy taken under the lock is the one walked: projects added or removed meanwhile
    // wait for the next pass.
    for (const ProjectFolder& p : existing_project_folders(cfg_)) {
      if (!running_) break;
      if (!path_exists(p.folder)) continue;  // gone since the pass began
      bool every_project = false;
      // The next projects would only meet the same server.
      if (!auto_sync_project(cfg_, hooks_, p, &every_project, &held_told_) && every_project) break;
    }
  } catch (const std::exception& e) {
    core::log::error(std::string("Auto-sync error: ") + e.what());
  }
}

bool AutoSyncLoop::pause() {
  // A value that is not a number (a text, say) gives the default; none below zero pauses.
  const long long interval = cfg_.sync_interval().value_or(core::DEFAULT_SYNC_INTERVAL);
  for (long long i = 0; i < interval; ++i) {
    if (!running_) return false;
    hooks_.sleep(std::chrono::seconds(1));
  }
  return true;
}

}  // namespace tavorin::appcore
