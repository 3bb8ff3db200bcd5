// The live sync loop (`tavorin-cli watch`): a project is synced when the kernel says it changed
// here (its folder or its session-data folder, the burst settled first) or the server says it
// changed there (its change counter moved, learnt from a long poll, POST /wait), and otherwise
// not at all: a quiet round costs one waiting request per PC and no walk, no listing, no
// digest. The interval scan remains where nothing vouches for a project:
//   - a project the watcher cannot watch (no such folder, a watch limit, a file system that does
//     not report changes, an overflow) is scanned every `interval`, as is said once in the log;
//   - behind a server without /wait, every project is synced every `interval`, as before;
//   - every project is synced every `safety` all the same, to catch what a watcher missed.
// A sync that fails is tried again at the next `interval`, and at once when the server answers
// again after it did not.
//
// Paused, the loop syncs nothing: nothing is sent, nothing written. It goes on hearing of
// changes (here and on the server) and keeps the projects they concern, each said once; on
// resuming, those are synced at once, and the others as they come due.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "appcore/jobs.h"
#include "core/settings.h"
#include "sync/change_watch.h"

namespace tavorin::appcore {

struct LiveSyncTimes {
  std::chrono::milliseconds interval{std::chrono::seconds(30)};
  std::chrono::milliseconds safety{std::chrono::minutes(10)};
  std::chrono::milliseconds quiet{300};     // a burst is settled after this without a change
  std::chrono::milliseconds longest{2000};  // ... or this long after its first change
  std::chrono::seconds wait{60};            // one long poll
  std::chrono::milliseconds retry{2000};    // before a long poll again after one failed
};

// The settings' sync interval as the live loop takes it: 30 s when absent or not a number, else
// within a second and a day.
std::chrono::seconds live_interval(const core::Config& cfg);

// Why a project is synced, for its line.
enum class SyncCause { start, local, server, interval, safety, retry };

struct LiveSyncHooks {
  // Syncs one project; false when it failed. Runs on the thread of run().
  std::function<bool(const ProjectFolder& project, SyncCause cause)> sync;
  // A line about the loop itself (a fallback, the server going away or coming back).
  std::function<void(const std::string& line)> say;
  std::function<std::unique_ptr<sync::ChangeWatch>()> make_watch = [] {
    return sync::ChangeWatch::make();
  };
};

class LiveSync {
 public:
  // `cfg` must outlive run(); the loop's long poll uses a copy of its server settings.
  LiveSync(core::Config& cfg, std::vector<ProjectFolder> projects, LiveSyncTimes times,
           LiveSyncHooks hooks);
  ~LiveSync();
  LiveSync(const LiveSync&) = delete;
  LiveSync& operator=(const LiveSync&) = delete;

  // Syncs every project, then as above until `stop` is requested; returns once no sync is
  // running. A long poll in flight then is left to end by itself: it writes nothing.
  void run(std::stop_token stop);

  // Pauses or resumes the loop, from any thread, before run() or during it.
  void set_paused(bool paused);
  bool paused() const;
  // set_paused as a function that may outlive the loop (it then changes nothing that counts).
  std::function<void(bool)> pause_switch() const;
  // What the long poll knows of the server: up or down, as its last request found; no value
  // while it does not wait on this server (not yet asked, or a server without /wait). From any
  // thread: the app's server watch takes it instead of a request of its own.
  std::optional<bool> server_up() const;

  struct Shared;

 private:
  core::Config& cfg_;
  std::vector<ProjectFolder> projects_;
  LiveSyncTimes times_;
  LiveSyncHooks hooks_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavorin::appcore
