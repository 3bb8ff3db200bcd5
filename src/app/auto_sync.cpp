// The auto-sync loop.
#include "app/auto_sync.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include "app/project_paths.h"
#include "app/tavorin_app.h"
#include "core/api.h"
#include "core/log.h"
#include "shell/notify.h"

namespace tavorin {

bool server_is_up(const Config& cfg) {
  try {
    const std::optional<Json> reply = api_call(cfg, "/info", Json::object(), std::nullopt, 1, 15);
    if (!reply || !reply->is_object()) return false;
    auto status = reply->find("status");
    return status != reply->end() && status->is_string() && status->get<std::string>() == "running";
  } catch (...) {
    return false;
  }
}

AutoSyncLoop::AutoSyncLoop(Config& cfg, SyncLock& lock, const std::atomic<bool>& running,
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
    log::warning("Server went offline");
    hooks_.post_status([] { return std::string("Server OFFLINE"); });
    offline_notified_ = true;
    hooks_.notify("Tavorin", "Server non raggiungibile!\nLa sincronizzazione e' sospesa.", false);
  } else if (!server_online_ && up) {
    server_online_ = true;
    offline_notified_ = false;
    log::info("Server back online");
    hooks_.notify("Tavorin", "Server tornato online! Sync ripresa.", true);
    hooks_.post_status([] { return std::string("Server online"); });
  }
}

void AutoSyncLoop::sync_part() {
  if (!server_online_) return;
  const Json projects = cfg_.read([](const Json& d) {
    auto it = d.find("projects");
    return it != d.end() && it->is_object() ? *it : Json::object();
  });
  if (projects.empty()) return;
  try {
    std::optional<SyncJobHold> hold = SyncJobHold::take_if_free(lock_, cfg_);
    if (!hold) return;
    // The copy taken under the lock is the one walked: projects added or removed meanwhile
    // wait for the next pass.
    const Json walk = cfg_.read([](const Json& d) {
      auto it = d.find("projects");
      return it != d.end() && it->is_object() ? *it : Json::object();
    });
    for (const auto& [name, entry] : walk.items()) {
      if (!running_) break;
      const std::string path_text = entry_path(entry);
      if (path_text.empty() || !path_exists(path_from_utf8(path_text))) continue;
      const SyncResult r = hooks_.sync_project(name, path_from_utf8(path_text));
      if (r.pushed_files + r.pushed_claude + r.pulled_files + r.pulled_claude + r.conflicts +
              r.left_over >
          0) {
        log::info("Auto-sync " + name + ": " + to_text(r));
        const std::string note = outcome_note(r.conflicts, r.left_over);
        hooks_.post_status([note] { return "Sync auto | " + local_time_text("%H:%M") + note; });
      }
    }
  } catch (const std::exception& e) {
    log::error(std::string("Auto-sync error: ") + e.what());
  }
}

bool AutoSyncLoop::pause() {
  const long long interval = cfg_.read([](const Json& d) -> long long {
    auto it = d.find("sync_interval");
    if (it == d.end()) return 30;
    // Past the signed range a whole number is still a (very long) pause, not a negative one.
    if (it->is_number_unsigned())
      return static_cast<long long>(
          std::min<std::uint64_t>(it->get<std::uint64_t>(), 1'000'000'000));
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number()) {
      // A fraction is cut to whole seconds, within what a pause can sensibly last.
      const double seconds = it->get<double>();
      return seconds > 0 ? static_cast<long long>(std::min(seconds, 1e9)) : 0;
    }
    return 30;  // a text: the default
  });
  for (long long i = 0; i < interval; ++i) {
    if (!running_) return false;
    hooks_.sleep(std::chrono::seconds(1));
  }
  return true;
}

void TavorinApp::auto_sync_loop(std::shared_ptr<AppShared> state) {
  AutoSyncHooks hooks;
  hooks.health_check = [&cfg = state->cfg] { return server_is_up(cfg); };
  hooks.sync_project = [&cfg = state->cfg](const std::string& name,
                                           const std::filesystem::path& folder) {
    return sync_project(cfg, name, folder);
  };
  hooks.notify = [](const std::string& title, const std::string& message, bool icon_info) {
    win_notify(title, message, icon_info);
  };
  // The closure names the application only on the UI thread, while the window lives.
  hooks.post_status = [this, ui = state->ui](std::function<std::string()> text) {
    ui->post([this, text = std::move(text)] { set_status(text()); });
  };
  hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  AutoSyncLoop loop(state->cfg, state->sync_lock, state->running, state->_server_online,
                    state->_offline_notified, std::move(hooks));
  loop.run();
}

}  // namespace tavorin
