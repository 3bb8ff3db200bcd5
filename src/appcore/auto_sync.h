// The background auto-sync loop and server watch: a health check every pass, the online and
// offline transitions with their log lines, statuses and notifications, and a sync of every
// project while the server is up and no other sync job runs. A project whose sync fails is
// logged and told in the status with its cause, and the walk goes on, unless the server as a
// whole failed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "appcore/jobs.h"
#include "core/settings.h"
#include "sync/project_sync.h"

namespace tavorin::appcore {

// GET /info with 1 retry and 15 s: up when the reply is an object whose `status` is "running",
// or when the server refused the access key (it answers; the key is the fault). Never throws.
bool server_is_up(const core::Config& cfg);

// What the loop calls. Every member must be set.
struct AutoSyncHooks {
  std::function<bool()> health_check;  // server_is_up(cfg) in the program
  std::function<sync::SyncResult(const std::string& name, const std::filesystem::path& folder)>
      sync_project;
  std::function<void(const std::string& title, const std::string& message, bool icon_info)>
      notify;  // win_notify in the program
  // Posts a status to the UI thread; the text is made when the UI thread shows it.
  std::function<void(std::function<std::string()> text)> post_status;
  std::function<void(std::chrono::milliseconds)> sleep;
  // False where the live sync loop syncs the projects: each pass is then the server watch alone.
  bool sync_in_pass = true;
};

// One project's sync as a pass makes it: logged and told in the status when it moved something,
// its failure logged once and told with its cause. False when it failed; `every_project` is set
// when the failure would meet every project alike (the server as a whole). Deletions the sync
// held back are told in the status, and notified once per new count kept in `held_told`
// (by project; without it, every time). Never throws.
bool auto_sync_project(const core::Config& cfg, const AutoSyncHooks& hooks,
                       const ProjectFolder& project, bool* every_project = nullptr,
                       std::map<std::string, std::int64_t>* held_told = nullptr);

class AutoSyncLoop {
 public:
  // `server_online` and `offline_notified` are the watch state (initially true and false);
  // only this loop touches them while it runs.
  AutoSyncLoop(core::Config& cfg, SyncLock& lock, const std::atomic<bool>& running,
               bool& server_online, bool& offline_notified, AutoSyncHooks hooks);

  // The thread's body: 5 s, then passes with their pauses until `running` is false.
  void run();

  // One pass without its pause: health check, transition, sync part.
  void pass();

  // The pause after a pass: `sync_interval` (30 when absent) read afresh, slept in 1-second
  // steps; false when `running` turned false during it.
  bool pause();

  bool server_online() const { return server_online_; }
  bool offline_notified() const { return offline_notified_; }

 private:
  void watch_transition(bool up);
  void sync_part();

  core::Config& cfg_;
  SyncLock& lock_;
  const std::atomic<bool>& running_;
  AutoSyncHooks hooks_;
  // The deletions held back per project that a notification told, so that each pass does not
  // tell them again.
  std::map<std::string, std::int64_t> held_told_;
  bool& server_online_;
  bool& offline_notified_;
};

}  // namespace tavorin::appcore
