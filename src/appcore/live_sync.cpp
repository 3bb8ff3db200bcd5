// The live sync loop: a watcher thread turns the kernel's events into settled bursts, a long
// poll thread turns the server's counters into moved projects, and the loop's own thread syncs
// what either says, one project at a time.
#include "appcore/live_sync.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appcore/texts.h"
#include "claude/session_dir.h"
#include "core/api.h"
#include "core/json_text.h"
#include "core/log.h"
#include "sync/change_settler.h"
#include "sync/exclusion.h"
#include "sync/project_options.h"
#include "sync/server_client.h"

namespace tavorin::appcore {

using Clock = std::chrono::steady_clock;

struct LiveSync::Shared {
  std::mutex lock;
  std::condition_variable_any changed;
  bool stopping = false;

  sync::ChangeSettler settler;
  bool watcher_ready = false;
  std::map<std::string, std::string> unwatched;  // the keys the watcher does not vouch for, why
  std::set<std::string> rewatch;                 // to be watched again, by the watcher thread
  std::set<std::string> recheck_rules;           // whose gitignore switch may have turned

  enum class Server { unknown, notices, polled } server = Server::unknown;
  // Counters: read before a project's last sync, or reported by the long poll since.
  std::map<std::string, std::int64_t> known;
  std::set<std::string> server_moved;
  bool server_down = false;
  bool server_back = false;

  bool paused = false;

  std::vector<std::string> lines;  // said by the loop's thread
  std::uint64_t pokes = 0;         // raised with every change of the above

  Shared(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
      : settler(quiet, longest) {}
};

namespace {

long long seconds_of(std::chrono::milliseconds d) {
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The counters of `names` now (a /wait that cannot wait: no counter is -1). No value when the
// server did not answer; `polled` when it has no /wait.
std::optional<std::map<std::string, std::int64_t>> read_counters(
    const core::Config& cfg, const std::vector<std::string>& names, bool& polled) {
  std::vector<std::pair<std::string, std::int64_t>> asked;
  for (const std::string& n : names) asked.emplace_back(n, -1);
  const core::ApiResult r = sync::HttpServerClient(cfg).wait(asked, 1, 0, 30);
  polled = r.not_found();
  const auto counters = sync::counters_in(r);
  if (!counters) return std::nullopt;
  std::map<std::string, std::int64_t> out;
  for (const auto& [name, value] : *counters) out[name] = value;
  return out;
}

// The long poll, on a thread of its own that owns all it touches: it may outlive the loop by
// one wait.
void long_poll(std::shared_ptr<LiveSync::Shared> shared, std::shared_ptr<core::Config> cfg,
               LiveSyncTimes times) {
  using Server = LiveSync::Shared::Server;
  std::chrono::milliseconds pause = times.retry;
  while (true) {
    std::vector<std::pair<std::string, std::int64_t>> asked;
    {
      std::unique_lock lock(shared->lock);
      shared->changed.wait(lock, [&] {
        return shared->stopping || (shared->server == Server::notices && !shared->known.empty());
      });
      if (shared->stopping) return;
      for (const auto& [name, value] : shared->known) asked.emplace_back(name, value);
    }
    const core::ApiResult r = sync::HttpServerClient(*cfg).wait(
        asked, times.wait.count(), 0, static_cast<int>(times.wait.count()) + 30);
    std::unique_lock lock(shared->lock);
    if (shared->stopping) return;
    if (const auto counters = sync::counters_in(r)) {
      pause = times.retry;
      if (shared->server_down) {
        shared->server_down = false;
        shared->server_back = true;
        shared->lines.push_back(text::SERVER_ONLINE_STATUS);
      }
      for (const auto& [name, value] : *counters) {
        auto it = shared->known.find(name);
        if (it != shared->known.end() && value != it->second) {
          it->second = value;
          shared->server_moved.insert(name);
        }
      }
      ++shared->pokes;
      shared->changed.notify_all();
      continue;
    }
    if (r.not_found()) {
      shared->server = Server::polled;
      shared->lines.push_back(text::watch_server_polled(seconds_of(times.interval)));
      ++shared->pokes;
      shared->changed.notify_all();
      continue;
    }
    if (!shared->server_down) {
      shared->server_down = true;
      shared->lines.push_back(text::SERVER_OFFLINE_STATUS);
      ++shared->pokes;
      shared->changed.notify_all();
    }
    // A server that restarts is back within seconds; one that is down is asked less often.
    shared->changed.wait_for(lock, pause, [&] { return shared->stopping; });
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(15));
  }
}

}  // namespace

std::chrono::seconds live_interval(const core::Config& cfg) {
  return std::chrono::seconds(
      std::clamp<long long>(cfg.sync_interval().value_or(core::DEFAULT_SYNC_INTERVAL), 1, 86400));
}

LiveSync::LiveSync(core::Config& cfg, std::vector<ProjectFolder> projects, LiveSyncTimes times,
                   LiveSyncHooks hooks)
    : cfg_(cfg),
      projects_(std::move(projects)),
      times_(times),
      hooks_(std::move(hooks)),
      shared_(std::make_shared<Shared>(times.quiet, times.longest)) {}

LiveSync::~LiveSync() = default;

void LiveSync::set_paused(bool paused) {
  pause_switch()(paused);
}

std::function<void(bool)> LiveSync::pause_switch() const {
  return [shared = shared_](bool paused) {
    {
      std::lock_guard guard(shared->lock);
      if (shared->paused == paused) return;
      shared->paused = paused;
      ++shared->pokes;
    }
    shared->changed.notify_all();
  };
}

bool LiveSync::paused() const {
  std::lock_guard guard(shared_->lock);
  return shared_->paused;
}

std::optional<bool> LiveSync::server_up() const {
  std::lock_guard guard(shared_->lock);
  if (shared_->server != Shared::Server::notices) return std::nullopt;
  return !shared_->server_down;
}

void LiveSync::run(std::stop_token stop) {
  Shared& s = *shared_;
  std::unique_ptr<sync::ChangeWatch> watch = hooks_.make_watch();
  sync::ChangeWatch* watcher = watch.get();

  std::shared_ptr<core::Config> watch_cfg =
      std::make_shared<core::Config>(cfg_.files(), cfg_.snapshot(), nullptr);
  // The watcher: every tree of a project or none; a project with none is scanned.
  std::jthread watching([&, watch = std::move(watch)](std::stop_token own) {
    // Session-data folders that do not exist yet (Claude makes one at a project's first
    // session): looked for once a second, and watched once there.
    std::map<std::string, std::filesystem::path> awaited;
    // Each project's gitignore switch as its watch was made with it.
    std::map<std::string, bool> gitignore_of;
    // The switch counts only for a project with .gitignore files, as in a sync. Not known (the
    // server does not answer): off, which reports more than the scan takes, never less.
    auto read_gitignore = [&](const ProjectFolder& p) {
      std::error_code ec;
      if (!std::filesystem::exists(p.folder / sync::GITIGNORE, ec)) return false;
      try {
        return sync::read_project_options(*watch_cfg, p.name).gitignore;
      } catch (const std::exception&) {
        return false;
      }
    };
    auto follow = [&](const ProjectFolder& p) {
      const std::filesystem::path sessions = claude::find_claude_dir(p.folder).first;
      std::error_code ec;
      std::string why;
      watch->unwatch(p.name);
      const bool gitignore = read_gitignore(p);
      gitignore_of[p.name] = gitignore;
      bool ok = watch->watch(p.name, p.folder,
                             std::make_shared<const sync::IgnoreRules>(p.folder, gitignore), why);
      awaited.erase(p.name);
      if (ok && std::filesystem::exists(sessions, ec)) {
        ok = watch->watch(p.name, sessions, nullptr, why);
      } else if (ok) {
        awaited[p.name] = sessions;
      }
      if (!ok) watch->unwatch(p.name);
      std::lock_guard guard(s.lock);
      auto it = s.unwatched.find(p.name);
      if (ok && it != s.unwatched.end()) {
        s.unwatched.erase(it);
        s.lines.push_back(text::watch_followed_again(p.name));
        core::log::info("Changes of " + p.name + " followed again");
      } else if (!ok && (it == s.unwatched.end() || it->second != why)) {
        s.unwatched[p.name] = why;
        s.lines.push_back(text::watch_fallback(p.name, why, seconds_of(times_.interval)));
        core::log::warning("Changes of " + p.name + " not followed (" + why + "): scanned every " +
                           std::to_string(seconds_of(times_.interval)) + " s");
      }
    };
    for (const ProjectFolder& p : projects_) follow(p);
    {
      std::lock_guard guard(s.lock);
      s.watcher_ready = true;
      ++s.pokes;
    }
    s.changed.notify_all();
    std::vector<sync::WatchEvent> events;
    while (!own.stop_requested()) {
      std::set<std::string> again, recheck;
      {
        std::lock_guard guard(s.lock);
        again.swap(s.rewatch);
        recheck.swap(s.recheck_rules);
      }
      for (const ProjectFolder& p : projects_) {
        if (recheck.count(p.name) && !again.count(p.name) &&
            read_gitignore(p) != gitignore_of[p.name]) {
          // The tree is watched anew with the new rules; what changed meanwhile is synced.
          follow(p);
          std::lock_guard guard(s.lock);
          s.settler.note(p.name, Clock::now());
        }
        if (again.count(p.name)) follow(p);
      }
      for (auto it = awaited.begin(); it != awaited.end();) {
        std::error_code ec;
        if (!std::filesystem::exists(it->second, ec)) {
          ++it;
          continue;
        }
        const std::string key = it->first;
        const std::filesystem::path sessions = it->second;
        it = awaited.erase(it);
        std::string why;
        std::lock_guard guard(s.lock);
        if (watch->watch(key, sessions, nullptr, why)) {
          s.settler.note(key, Clock::now());  // what it holds came before its watch
        } else {
          watch->unwatch(key);
          s.unwatched[key] = why;
          s.lines.push_back(text::watch_fallback(key, why, seconds_of(times_.interval)));
        }
        ++s.pokes;
        s.changed.notify_all();
      }
      events.clear();
      watch->wait(std::chrono::seconds(1), events);
      if (events.empty()) continue;
      // A rule file that changed changes what the tree's watch must leave out.
      std::set<std::string> new_rules;
      for (const sync::WatchEvent& e : events) {
        const std::string_view rel = e.rel;
        const std::string_view name = rel.substr(rel.find_last_of('/') + 1);
        if (!e.lost && (rel == sync::TAVORINIGNORE || name == sync::GITIGNORE)) {
          new_rules.insert(e.key);
        }
      }
      for (const ProjectFolder& p : projects_) {
        if (new_rules.count(p.name)) follow(p);
      }
      const auto now = Clock::now();
      std::lock_guard guard(s.lock);
      for (const sync::WatchEvent& e : events) {
        if (e.lost) {
          s.unwatched[e.key] = e.why;
          s.lines.push_back(text::watch_fallback(e.key, e.why, seconds_of(times_.interval)));
          core::log::warning("Changes of " + e.key + " no longer followed (" + e.why +
                             "): scanned every " + std::to_string(seconds_of(times_.interval)) +
                             " s");
          s.settler.note(e.key, now);  // what the lost events said is not known
        } else {
          s.settler.note(e.key, now);
        }
      }
      ++s.pokes;
      s.changed.notify_all();
    }
  });
  std::stop_callback stop_watching(watching.get_stop_token(), [watcher] { watcher->interrupt(); });

  {
    std::unique_lock lock(s.lock);
    s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.watcher_ready; });
  }

  std::shared_ptr<core::Config> poll_cfg =
      std::make_shared<core::Config>(cfg_.files(), cfg_.snapshot(), nullptr);
  std::thread(long_poll, shared_, poll_cfg, times_).detach();
  std::stop_callback on_stop(stop, [this] {
    {
      std::lock_guard guard(shared_->lock);
      shared_->stopping = true;
    }
    shared_->changed.notify_all();
  });

  std::map<std::string, Clock::time_point> last_sync;
  std::set<std::string> failed;
  auto flush_lines = [&] {
    std::vector<std::string> lines;
    {
      std::lock_guard guard(s.lock);
      lines.swap(s.lines);
    }
    for (const std::string& l : lines) hooks_.say(l);
  };

  std::map<std::string, SyncCause> due;
  for (const ProjectFolder& p : projects_) due[p.name] = SyncCause::start;
  // What came due while paused, kept for the resumption.
  std::map<std::string, SyncCause> held;
  bool was_paused = false;
  bool started = false;
  while (!stop.stop_requested()) {
    flush_lines();
    bool paused = false;
    {
      std::lock_guard guard(s.lock);
      paused = s.paused;
    }
    if (paused != was_paused) {
      was_paused = paused;
      hooks_.say(paused ? text::LIVE_PAUSED : text::LIVE_RESUMED);
      if (!paused) {
        due.insert(held.begin(), held.end());
        held.clear();
      }
    }
    if (paused) {
      for (const auto& [name, cause] : due) {
        if (held.emplace(name, cause).second) hooks_.say(text::live_held(name));
      }
      due.clear();
      std::unique_lock lock(s.lock);
      const auto now = Clock::now();
      for (const std::string& name : s.settler.take_due(now)) {
        if (!held.count(name)) due.emplace(name, SyncCause::local);
      }
      for (const std::string& name : s.server_moved) {
        if (!held.count(name)) due.emplace(name, SyncCause::server);
      }
      s.server_moved.clear();
      if (!due.empty() || !s.lines.empty() || !s.paused) continue;
      const std::uint64_t seen = s.pokes;
      const auto settle = s.settler.next_due();
      if (settle) {
        s.changed.wait_until(lock, stop, *settle, [&] { return s.pokes != seen; });
      } else {
        s.changed.wait(lock, stop, [&] { return s.pokes != seen; });
      }
      continue;
    }
    if (!due.empty()) {
      std::vector<std::string> names;
      for (const auto& [name, cause] : due) names.push_back(name);
      bool polled = false;
      std::optional<std::map<std::string, std::int64_t>> counters;
      bool ask = false;
      {
        std::lock_guard guard(s.lock);
        ask = s.server != Shared::Server::polled;
      }
      if (ask) counters = read_counters(cfg_, names, polled);
      {
        std::lock_guard guard(s.lock);
        if (polled && s.server != Shared::Server::polled) {
          s.server = Shared::Server::polled;
          s.lines.push_back(text::watch_server_polled(seconds_of(times_.interval)));
        } else if (counters && s.server == Shared::Server::unknown) {
          s.server = Shared::Server::notices;
        }
      }
      if (!started) {
        started = true;
        std::lock_guard guard(s.lock);
        s.lines.insert(s.lines.begin(),
                       text::watch_started(projects_.size(), counters.has_value()));
      }
      flush_lines();
      bool paused_meanwhile = false;
      for (const ProjectFolder& p : projects_) {
        auto it = due.find(p.name);
        if (it == due.end()) continue;
        if (stop.stop_requested()) break;
        {
          // Paused meanwhile: what is still due is held for the resumption (the top of the loop).
          std::lock_guard guard(s.lock);
          paused_meanwhile = s.paused;
        }
        if (paused_meanwhile) break;
        const bool ok = hooks_.sync(p, it->second);
        last_sync[p.name] = Clock::now();
        std::lock_guard guard(s.lock);
        if (ok) {
          failed.erase(p.name);
          if (it->second == SyncCause::server) s.recheck_rules.insert(p.name);
          if (counters && counters->count(p.name)) s.known[p.name] = counters->at(p.name);
        } else {
          failed.insert(p.name);
        }
        // A scanned project may be watched again (an overflow passes).
        if (s.unwatched.count(p.name)) s.rewatch.insert(p.name);
        ++s.pokes;
        due.erase(it);
      }
      s.changed.notify_all();
      if (!paused_meanwhile) due.clear();
      continue;
    }

    // What is due now, or when something may be.
    std::unique_lock lock(s.lock);
    const auto now = Clock::now();
    Clock::time_point next = now + times_.safety;
    for (const std::string& name : s.settler.take_due(now)) due.emplace(name, SyncCause::local);
    for (const std::string& name : s.server_moved) due.emplace(name, SyncCause::server);
    s.server_moved.clear();
    const bool back = std::exchange(s.server_back, false);
    for (const ProjectFolder& p : projects_) {
      const auto last = last_sync[p.name];
      const bool scanned = s.unwatched.count(p.name) || s.server == Shared::Server::polled;
      if (failed.count(p.name) && (back || now >= last + times_.interval)) {
        due.emplace(p.name, SyncCause::retry);
      } else if (scanned && now >= last + times_.interval) {
        due.emplace(p.name, SyncCause::interval);
      } else if (now >= last + times_.safety) {
        due.emplace(p.name, SyncCause::safety);
      }
      next = std::min(next,
                      last + (scanned || failed.count(p.name) ? times_.interval : times_.safety));
    }
    if (!due.empty() || !s.lines.empty()) continue;
    if (auto settle = s.settler.next_due()) next = std::min(next, *settle);
    const std::uint64_t seen = s.pokes;
    s.changed.wait_until(lock, stop, next, [&] { return s.pokes != seen; });
  }
  {
    std::lock_guard guard(s.lock);
    s.stopping = true;
    ++s.pokes;
  }
  s.changed.notify_all();
  watching.request_stop();
  watching.join();
  flush_lines();
}

}  // namespace tavorin::appcore
