// The app's start-up, its project actions and the unified list.
#include "appcore/app.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "appcore/auto_sync.h"
#include "appcore/failure_cause.h"
#include "appcore/file_history.h"
#include "appcore/instance_message.h"
#include "appcore/live_sync.h"
#include "appcore/progress_watch.h"
#include "appcore/project_paths.h"
#include "appcore/settings_form.h"
#include "appcore/texts.h"
#include "core/api.h"
#include "core/log.h"
#include "core/pause.h"
#include "core/platform.h"
#include "core/project_list.h"
#include "core/protocol.h"
#include "shell/context_menu_button.h"
#include "shell/desktop_folder.h"
#include "shell/integration.h"
#include "shell/notify.h"
#include "sync/path_text.h"
#include "sync/server_client.h"
#include "update/update.h"

namespace tavorin::appcore {
namespace {

// A store given in the options is used as it is; otherwise the platform's store is made, with an
// account name worked out from the settings folder.
std::shared_ptr<core::SecretStore> secrets_or_platform(std::shared_ptr<core::SecretStore> secrets,
                                                       const core::SettingsFiles& files) {
  if (secrets) return secrets;
  return std::shared_ptr<core::SecretStore>(core::make_secret_store(
      std::chrono::milliseconds(2000), core::access_key_account(files.dir)));
}

// The error_code overload turns a missing or unreadable path into false, where the other overload
// could throw.
bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The app as a job sees it. The job's closures run on the UI thread and only while the main
// window lives (the front end drops them after), so naming the app there is safe.
class AppJobHost : public JobHost {
 public:
  // Jobs hold this host by shared_ptr and may outlast the App. The front end is therefore shared,
  // while app_ is a plain pointer that may be followed only from posted closures.
  AppJobHost(App* app, std::shared_ptr<FrontEnd> front) : app_(app), front_(std::move(front)) {}
  void post(std::function<void()> fn) override { front_->post(std::move(fn)); }
  void set_status(const std::string& text) override { front_->set_status(text); }
  void refresh_all() override { app_->refresh_all(); }
  void show_info(const std::string& title, const std::string& text) override {
    front_->info(title, text);
  }
  void show_error(const std::string& title, const std::string& text) override {
    front_->error(title, text);
  }
  void set_project_state(const std::string& name, const ProjectState& state) override {
    app_->set_project_state(name, state);
  }
  void ask_held_deletions(const ProjectFolder& project, std::int64_t held,
                          std::int64_t of) override {
    app_->ask_held_deletions(project, held, of);
  }

 private:
  App* app_;
  std::shared_ptr<FrontEnd> front_;
};

// The projects the live loop follows, and how often it scans where nothing vouches: a change
// of either makes the loop anew.
std::string live_signature(const core::Config& cfg) {
  // One text to compare instead of two structures. With an interval count of 30 and one project it
  // reads "30", newline, "notes", tab, the folder, newline; another interval, name, folder or
  // order gives another text.
  std::string out = std::to_string(live_interval(cfg).count()) + "\n";
  for (const ProjectFolder& p : existing_project_folders(cfg)) {
    out += p.name + "\t" + sync::utf8_text(p.folder) + "\n";
  }
  return out;
}

// `app` is named only inside closures posted through the front end (see App).
AutoSyncHooks auto_sync_hooks(const std::shared_ptr<AppShared>& state, App* app) {
  AutoSyncHooks hooks;
  // The live loop's long poll already knows whether the server answers: no request of its own
  // then.
  hooks.health_check = [state] {
    // No value means that no live loop is registered or that it cannot tell yet; only then is the
    // server asked directly.
    if (const std::optional<bool> up = state->live_server_up()) return *up;
    return server_is_up(state->cfg);
  };
  hooks.sync_in_pass = false;
  // Wraps one sync in the row's states: syncing before, then synced or failed with its cause. It
  // runs on a worker, so each state travels to the UI thread as a post, in that order.
  hooks.sync_project = [state, app](const std::string& name, const std::filesystem::path& folder) {
    auto tell = [&](ProjectState news) {
      // The closure runs after this call may have returned, so it copies the name and the state
      // although `tell` itself captures by reference.
      state->front->post([app, name, news] { app->set_project_state(name, news); });
    };
    tell({SyncState::syncing, {}});
    try {
      const sync::SyncResult r = sync::sync_project(state->cfg, name, folder);
      tell({SyncState::synced, {}});
      return r;
    } catch (const std::exception& e) {
      tell({SyncState::failed, failure_cause(state->cfg, e)});
      // The row has been told, but the caller must still see the failure, so the exception goes
      // on.
      throw;
    }
  };
  hooks.notify = [](const std::string& title, const std::string& message, bool icon_info) {
    shell::win_notify(title, message, icon_info);
  };
  hooks.post_status = [front = state->front](std::function<std::string()> make_text) {
    // The text is made when the closure runs on the UI thread, not when it is posted.
    front->post([front, make_text = std::move(make_text)] { front->set_status(make_text()); });
  };
  hooks.sleep = [](std::chrono::milliseconds d) { core::pause_for(d); };
  return hooks;
}

// The server watch: ONLINE / OFFLINE, every `sync_interval`.
void run_auto_sync(const std::shared_ptr<AppShared>& state, App* app) {
  // The loop is built on members of *state; the shared_ptr held by the worker's closure keeps them
  // alive until run() returns.
  AutoSyncLoop loop(state->cfg, state->sync_lock, state->running, state->server_online,
                    state->offline_notified, auto_sync_hooks(state, app));
  loop.run();
}

// The live sync: a project is synced when it changes here or on the server, each sync as a
// pass of the auto-sync makes it (the row's state, the log, the status).
void run_live_sync(const std::shared_ptr<AppShared>& state, App* app, std::stop_token app_stop) {
  // Each turn of the loop below reads the list of projects, builds a LiveSync for exactly that
  // list, publishes it in `state` and runs it until it is stopped. restart_live() ends one turn,
  // and the next begins with the list as it is then; the app's end leaves the loop altogether.
  const AutoSyncHooks report = auto_sync_hooks(state, app);
  // As the auto-sync always did: the window's first moments are the user's.
  if (!core::pause_for(std::chrono::seconds(5))) return;
  while (state->running && !app_stop.stop_requested()) {
    const std::string signature = live_signature(state->cfg);
    const std::vector<ProjectFolder> projects = existing_project_folders(state->cfg);
    LiveSyncTimes times;
    times.interval = live_interval(state->cfg);
    std::stop_source stop;
    LiveSyncHooks hooks;
    std::map<std::string, std::int64_t> held_told;  // the loop's thread alone
    // Captures `report` and `held_told` by reference, which holds because `loop` is declared after
    // both and so is destroyed before them. The stop source is copied, and a copy shares the same
    // stop state.
    hooks.sync = [state, &report, &held_told, stop](const ProjectFolder& p, SyncCause) {
      std::optional<SyncJobHold> hold;
      try {
        // A job the user started comes first: the loop waits for it to end.
        while (!(hold = SyncJobHold::take_if_free(state->sync_lock, state->cfg))) {
          // Tested on every try, about five times a second, so a long job of the user's cannot
          // keep the app from ending. False reports that the project was not synced.
          if (!state->running || stop.stop_requested()) return false;
          core::pause_for(std::chrono::milliseconds(200), stop.get_token());
        }
      } catch (const std::exception& e) {
        // A lock that cannot even be tried is an error and not a wait: it is logged and the sync
        // is given up for now instead of retried in this loop.
        core::log::error_once(std::string("Auto-sync error: ") + e.what());
        return false;
      }
      if (!path_exists(p.folder)) return true;  // gone: the list says so
      return auto_sync_project(state->cfg, report, p, nullptr, &held_told);
    };
    // The server's comings and goings are the server watch's to tell.
    hooks.say = [state](const std::string& line) {
      if (line == text::SERVER_ONLINE_STATUS || line == text::SERVER_OFFLINE_STATUS) return;
      state->post_status(line);
    };
    LiveSync loop(state->cfg, projects, times, std::move(hooks));
    // The app's end ends this loop as a change of the list does.
    std::stop_callback on_app_stop(app_stop, [stop]() mutable { stop.request_stop(); });
    {
      // `running` is tested under the same lock that restart_live() takes. An ending app clears
      // `running` before it calls restart_live(), so either this test sees it or restart_live()
      // finds the new stop source; the loop cannot slip in between.
      std::lock_guard guard(state->live_lock);
      if (!state->running || app_stop.stop_requested()) return;
      loop.set_paused(state->paused);
      state->live = &loop;
      state->live_stop = stop;
      state->live_projects = signature;
    }
    loop.run(stop.get_token());
    // Other threads call through `live` while they hold this lock. Clearing it here, before `loop`
    // is destroyed, means that none of them can be left with a dangling pointer.
    std::lock_guard guard(state->live_lock);
    state->live = nullptr;
  }
}

}  // namespace

// The settings are loaded while this object is built, so an unreadable file throws before the App
// has started a worker.
AppShared::AppShared(const AppOptions& options, std::shared_ptr<FrontEnd> front_end)
    : deployment(options.deployment),
      cfg(core::load_config(options.files, options.deployment,
                            secrets_or_platform(options.secrets, options.files))),
      front(std::move(front_end)) {}

// Only asks the current loop to stop; run_live_sync then makes the next one, unless the app is
// ending.
void AppShared::restart_live() {
  std::lock_guard guard(live_lock);
  live_stop.request_stop();
}

std::optional<bool> AppShared::live_server_up() {
  std::lock_guard guard(live_lock);
  return live ? live->server_up() : std::nullopt;
}

void AppShared::post_status(std::string text) {
  // Captures the front end and the text, not `this`, so the closure does not depend on how long
  // this object lives.
  front->post([front = front, text = std::move(text)] { front->set_status(text); });
}

App::App(AppOptions options, std::shared_ptr<FrontEnd> front_end)
    : shared_(std::make_shared<AppShared>(options, std::move(front_end))),
      args_(std::move(options.args)),
      last_reply_(std::make_unique<std::optional<core::Json>>()) {
  start_minimized_ = std::find(args_.begin(), args_.end(), "--minimized") != args_.end();
}

App::~App() {
  stop_background();
}

// `running` is cleared first: the live loop, once stopped, looks at it to decide between ending
// and starting another turn. Only then are the workers stopped.
std::size_t App::stop_background() {
  shared_->running = false;
  shared_->restart_live();
  return background_.stop();
}

std::shared_ptr<JobHost> App::job_host() {
  return std::make_shared<AppJobHost>(this, shared_->front);
}

// The order matters: the PC's name is filled in and saved before the registration sends it, the
// window exists before anything is shown in it, and the command line comes after the first refresh
// so that its status lands in a finished window. The long-running workers start after that.
void App::start(const std::function<void()>& open_window) {
  if (cfg().fill_in_pc_name()) core::save_config(cfg());
  // The set-up's context menu, shortcut and autostart come before any window exists.
  if (shell::is_first_run(cfg().files().dir)) shell::run_first_setup(cfg().files().dir);
  // Registration: the server learns this PC's name; the reply is not read.
  background_.start([state = shared_](std::stop_token) {
    sync::HttpServerClient(state->cfg).register_pc(state->cfg.pc_name(), core::host_name());
  });
  open_window();
  shared_->front->set_pc_name(cfg().pc_name());
  refresh_all();
  handle_argv(args_);
  background_.start([state = shared_, this](std::stop_token) { run_auto_sync(state, this); });
  background_.start(
      [state = shared_, this](std::stop_token stop) { run_live_sync(state, this, stop); });
  background_.start([state = shared_](std::stop_token stop) {
    watch_sync_progress(state->sync_lock, state->running, stop,
                        [front = state->front](const std::optional<SyncProgress>& progress) {
                          // The watcher runs on a worker, so each value is copied into a closure;
                          // an empty optional is passed on like any other value.
                          front->post([front, progress] { front->set_progress(progress); });
                        });
  });
  background_.start(
      [this, state = shared_](std::stop_token) { check_update_in_background(state, this); });
  if (start_minimized_) {
    // The window is hidden once it has been mapped, a moment after it was shown.
    background_.start([front = shared_->front](std::stop_token stop) {
      // A stop during the wait skips the post, so an app that is already ending does not touch its
      // window again.
      if (core::wait_for(stop, std::chrono::milliseconds(100)))
        front->post([front] { front->hide_window(); });
    });
  }
  update::cleanup_old_backup();
}

// Does not throw for a failed save, so callers can go on to refresh the list or start a job.
void App::save_or_report() {
  // A save that fails on the UI thread is told in the log and the status; the change stays in
  // memory and the next save writes it.
  try {
    core::save_config(cfg());
  } catch (const std::exception& e) {
    core::log::error(std::string("Save error: ") + e.what());
    shared_->front->set_status(text::error_status(e.what()));
  }
}

void App::start_added_folder_job(AddedBy by, const std::string& name, const std::string& folder) {
  background_.start([state = shared_, host = job_host(), by, name,
                     path = sync::path_from_utf8(folder)](std::stop_token) {
    run_added_folder_job(state->cfg, state->sync_lock, host, by, name, path);
  });
}

// A folder whose name the server already holds joins that project only when the user says so.
// The question needs the server, so a worker asks it and the answer is taken on the UI thread.
void App::add_after_asking(AddedBy by, const std::string& name, const std::string& folder) {
  // `this` is captured only to be handed on to the posted closure; the worker itself uses `state`
  // and its copies.
  background_.start([this, state = shared_, by, name, folder](std::stop_token) {
    // Stays empty both when the server has no such project and when it does not reply. Either way
    // the folder is added without a question.
    std::optional<core::ServerProject> there;
    try {
      there = sync::find_server_project(state->cfg, name);
    } catch (const std::exception&) {
      // No reply: the sync that follows meets the same server and reports it.
    }
    state->front->post([this, by, name, folder, there] {
      FrontEnd& front = *shared_->front;
      if (core::is_listed(cfg(), name)) return;  // added meanwhile
      if (there && !front.yes_no(text::JOIN_TITLE, text::join_question(name, folder, *there))) {
        front.set_status(text::add_cancelled(name));
        return;
      }
      // The project is in the list and saved before its job starts, so a program that ends during
      // the first sync still knows the folder next time.
      add_to_list(cfg(), name, folder);
      save_or_report();
      front.set_status(by == AddedBy::button ? text::adding(name) : text::adding_from_menu(name));
      refresh_all();
      start_added_folder_job(by, name, folder);
    });
  });
}

// Takes only "--add" as the first argument with a folder after it; anything else is ignored
// without a word. A missing folder, or one that gives no project name, is ignored too, since no
// one is at a dialog to be told.
void App::handle_argv(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[0] != "--add") return;
  const std::string& folder = argv[1];
  if (!is_existing_directory(sync::path_from_utf8(folder))) return;
  const std::optional<std::string> name = project_name_of_folder(folder);
  if (!name) return;
  FrontEnd& front = *shared_->front;
  if (core::is_listed(cfg(), *name)) {
    front.set_status(text::already_synced_status(*name));
    return;
  }
  add_after_asking(AddedBy::command_line, *name, folder);
}

// Unlike handle_argv, this answers a click, so a folder without a usable name or one already
// listed is told in a box. An empty choice counts as cancelled.
void App::add_folder() {
  FrontEnd& front = *shared_->front;
  const std::optional<std::string> chosen =
      front.choose_folder(text::CHOOSE_PROJECT_FOLDER, sync::utf8_text(core::home_dir()));
  if (!chosen || chosen->empty()) return;
  const std::optional<std::string> name = project_name_of_folder(*chosen);
  if (!name) {
    front.error(text::NAMELESS_FOLDER_TITLE, text::nameless_folder(*chosen));
    return;
  }
  if (core::is_listed(cfg(), *name)) {
    front.info(text::ALREADY_PRESENT_TITLE, text::already_synced_box(*name));
    return;
  }
  add_after_asking(AddedBy::button, *name, *chosen);
}

void App::toggle_pause() {
  bool now = false;
  {
    // The flag and the running loop change under one lock. A loop that is just being published
    // reads the flag under the same lock, so it cannot start with the old value.
    std::lock_guard guard(shared_->live_lock);
    now = shared_->paused = !shared_->paused;
    if (shared_->live) shared_->live->set_paused(now);
  }
  core::log::info(now ? "Sync paused" : "Sync resumed");
  shared_->front->set_status(now ? text::PAUSED_STATUS : text::RESUMED_STATUS);
  // Called once the lock is free: rebuild_rows() asks paused(), which takes it again.
  rebuild_rows();
}

bool App::paused() const {
  std::lock_guard guard(shared_->live_lock);
  return shared_->paused;
}

const char* App::pause_label() const {
  return paused() ? text::RESUME_BUTTON : text::PAUSE_BUTTON;
}

void App::sync_now() {
  FrontEnd& front = *shared_->front;
  if (paused()) {
    front.set_status(text::PAUSED_DETAIL);
    return;
  }
  // The sync lock is taken here and not in the worker, so a busy lock is reported at the click.
  // The hold then moves into the closure and covers the whole pass without a gap.
  std::optional<SyncJobHold> hold;
  try {
    hold = SyncJobHold::take_if_free(shared_->sync_lock, cfg());
  } catch (const std::exception& e) {
    core::log::error(std::string("Sync error: ") + e.what());
    front.set_status(text::error_status(e.what()));
    return;
  }
  if (!hold) {
    front.set_status(text::SYNC_BUSY);
    return;
  }
  background_.start(
      [state = shared_, host = job_host(), hold = std::move(*hold)](std::stop_token) mutable {
        run_sync_now_pass(state->cfg, std::move(hold), host);
      });
}

void App::import_project(const std::optional<std::string>& selected) {
  FrontEnd& front = *shared_->front;
  if (!selected) {
    front.info(text::SELECT_TITLE, text::SELECT_TO_IMPORT);
    return;
  }
  const std::string name = *selected;
  if (core::is_listed(cfg(), name)) {
    front.info(text::INFO_TITLE, text::already_imported(name));
    return;
  }
  // The user picks the parent folder, starting at the desktop or, where that is not known, at the
  // home folder. Cancelling leaves list and status untouched.
  const std::optional<std::string> parent =
      front.choose_folder(text::import_where(name),
                          sync::utf8_text(shell::desktop_folder().value_or(core::home_dir())));
  if (!parent || parent->empty()) return;
  front.set_status(text::importing(name));
  background_.start([state = shared_, host = job_host(), name,
                     dest = sync::path_from_utf8(*parent)](std::stop_token) {
    run_import_job(state->cfg, state->sync_lock, host, name, dest);
  });
}

void App::remove_project(const std::optional<std::string>& selected) {
  FrontEnd& front = *shared_->front;
  if (!selected) {
    front.info(text::SELECT_TITLE, text::SELECT_TO_REMOVE);
    return;
  }
  const std::string name = *selected;
  // Whether the project is local is decided now, when the dialog opens.
  const bool local = core::is_listed(cfg(), name);
  switch (front.ask_removal(name, local)) {
    case RemovalChoice::cancel:
      return;
    case RemovalChoice::list_only:
      // The remembered state goes with the entry; otherwise a project added later under the same
      // name would show the old one.
      states_.erase(name);
      core::remove_project(cfg(), name);
      save_or_report();
      refresh_all();
      front.set_status(text::removed_from_list(name));
      return;
    case RemovalChoice::also_server:
      // A project that exists only on the server has no entry to remove, so there is nothing to
      // save. The list is updated before the worker is started, and the deletion goes on by name
      // alone.
      if (local) {
        states_.erase(name);
        core::remove_project(cfg(), name);
        save_or_report();
      }
      background_.start([state = shared_, host = job_host(), name](std::stop_token) {
        run_server_deletion(state->cfg, state->sync_lock, host, name);
      });
      front.set_status(text::deleting_on_server(name));
      return;
  }
}

void App::open_log() {
  FrontEnd& front = *shared_->front;
  const std::string log = sync::utf8_text(cfg().files().log);
  // Checked first so that a log not yet written gets its own message instead of a failure to open.
  if (!path_exists(cfg().files().log)) {
    front.info(text::OPEN_TITLE, text::no_log_yet(log));
    return;
  }
  if (!front.open_in_desktop(log)) front.error(text::OPEN_TITLE, text::open_failed(log));
}

void App::open_folder(const std::optional<std::string>& selected) {
  std::string folder;
  if (selected) {
    folder = core::project_folder(cfg(), *selected);
  }
  // No selection, a project with no folder on this PC and a folder that has gone all end here, and
  // the settings folder is opened instead.
  if (folder.empty() || !path_exists(sync::path_from_utf8(folder)))
    folder = sync::utf8_text(cfg().files().dir);
  FrontEnd& front = *shared_->front;
  if (!front.open_in_desktop(folder)) front.error(text::OPEN_TITLE, text::open_failed(folder));
}

void App::ask_held_deletions(const ProjectFolder& project, std::int64_t held, std::int64_t of) {
  FrontEnd& front = *shared_->front;
  // A refusal starts no job and puts the counts in the status. Only a yes is logged and starts the
  // job that carries the deletions out.
  if (!front.yes_no(text::deletions_title(project.name),
                    text::deletions_question(project.name, held, of))) {
    front.set_status(text::deletions_held(project.name, held, of));
    return;
  }
  core::log::info("Deletions in " + project.name + " allowed: " + std::to_string(held) +
                  " of its " + std::to_string(of) + " files");
  background_.start([state = shared_, host = job_host(), project](std::stop_token) {
    run_allowed_deletions_job(state->cfg, state->sync_lock, host, project);
  });
}

// Goes back and forth between threads: a worker reads the options, the UI thread shows them and
// asks, and a second worker writes the changes. The dialog therefore starts from the server's
// answer, and neither request holds up the window.
void App::project_options(const std::optional<std::string>& selected) {
  FrontEnd& front = *shared_->front;
  if (!selected) {
    front.info(text::SELECT_TITLE, text::SELECT_FOR_OPTIONS);
    return;
  }
  const std::string name = *selected;
  front.set_status(text::reading_options(name));
  background_.start([this, state = shared_, name](std::stop_token) {
    const OptionsRead now = read_options(state->cfg, name);
    state->front->post([this, state, name, now] {
      FrontEnd& front = *state->front;
      if (!now.ok) {
        front.set_status(now.status);
        front.error(text::options_title(name), now.status);
        return;
      }
      front.set_status("");
      OptionsForm form;
      form.name = name;
      form.now = {now.options.gitignore, now.options.deletions};
      form.deletions_offered = now.options.offers_deletions;
      const std::optional<OptionsChoice> chosen = front.ask_options(form);
      if (!chosen || *chosen == form.now) {
        if (chosen) front.set_status(text::OPTIONS_UNCHANGED);
        return;
      }
      // Only what differs is sent. With gitignore on and deletions off, a choice of both on leaves
      // a single change, deletions to true.
      std::vector<std::pair<const char*, bool>> changes;
      if (chosen->gitignore != form.now.gitignore) {
        changes.emplace_back(core::OPTION_GITIGNORE, chosen->gitignore);
      }
      if (chosen->deletions != form.now.deletions) {
        changes.emplace_back(core::OPTION_DELETIONS, chosen->deletions);
      }
      background_.start([state, name, changes](std::stop_token) {
        std::string shown;
        for (const auto& [option, value] : changes) {
          const OptionOutcome set = project_option(state->cfg, name, option, value);
          // One status for all changes: two outcomes are joined as "first; second", so the second
          // does not overwrite the first.
          shown += (shown.empty() ? "" : "; ") + set.status;
        }
        state->front->post([state, shown] { state->front->set_status(shown); });
      });
    });
  });
}

void App::project_history(const std::optional<std::string>& selected) {
  FrontEnd& front = *shared_->front;
  if (!selected) {
    front.info(text::SELECT_TITLE, text::SELECT_FOR_HISTORY);
    return;
  }
  const std::string name = *selected;
  HistoryForm form;
  form.title = text::history_title(name);
  form.note = text::HISTORY_NOTE;
  const std::shared_ptr<AppShared> state = shared_;
  // The loaders run when the history window calls them, each on a worker, and answer through
  // `done` in a closure posted to the UI thread. They share `state`, so a worker can finish its
  // request even if the window has been closed.
  form.load_files = [this, state, name](auto done) {
    background_.start([state, name, done = std::move(done)](std::stop_token) {
      const HistoryListing listed = history_files(state->cfg, name, false);
      std::vector<HistoryFileRow> rows;
      for (const sync::HistoryFile& f : listed.files) {
        const VersionCells newest = version_cells(f.newest);
        rows.push_back({f.category, f.path, shown_history_path(f.category, f.path),
                        text::file_state(f.deleted, f.versions),
                        f.deleted ? version_cells_ended(f.newest) : newest.date});
      }
      // Three cases: a failed listing shows its status, an empty one says that there is nothing,
      // and one with rows has no message.
      std::string message = listed.ok ? (rows.empty() ? text::HISTORY_EMPTY : "") : listed.status;
      state->front->post(
          [done, rows = std::move(rows), message = std::move(message)] { done(rows, message); });
    });
  };
  form.load_versions = [this, state, name](const HistoryFileRow& file, auto done) {
    background_.start([state, name, file, done = std::move(done)](std::stop_token) {
      const VersionListing listed = file_versions(state->cfg, name, file.category, file.path);
      std::vector<HistoryVersionRow> rows;
      for (const sync::FileVersion& v : listed.versions) {
        const VersionCells c = version_cells(v);
        rows.push_back({c.id, c.date, c.size, c.pc, c.note});
      }
      state->front->post(
          [done, rows = std::move(rows), message = listed.status] { done(rows, message); });
    });
  };
  form.restore = [this, state, name](const HistoryFileRow& file, std::int64_t id, auto done) {
    std::optional<SyncJobHold> hold;
    try {
      // Taken before the worker starts, so a restore and a sync cannot write the project at the
      // same time. If the lock is taken or fails, `done` is called at once, within this call.
      hold = SyncJobHold::take_if_free(state->sync_lock, state->cfg);
    } catch (const std::exception& e) {
      done(text::restore_failed(file.shown) + ": " + e.what());
      return;
    }
    if (!hold) {
      done(text::restore_failed(file.shown) + ": " + text::HISTORY_SYNC_RUNNING);
      return;
    }
    state->front->set_status(text::restoring(file.shown));
    background_.start([state, name, file, id, done = std::move(done),
                       hold = std::move(*hold)](std::stop_token) mutable {
      const RestoreOutcome out = restore_file(state->cfg, name, file.category, file.path, id);
      // The lock goes back before the window hears of it: a sync may follow at once.
      { [[maybe_unused]] SyncJobHold done_with = std::move(hold); }
      state->front->post([state, done, status = out.status] {
        state->front->set_status(status);
        done(status);
      });
    });
  };
  front.show_history(form);
}

void App::refresh_all() {
  // A project added, imported or removed, its folder gone or back, the interval changed: the
  // live loop follows the list as it now is.
  const std::string signature = live_signature(cfg());
  bool changed = false;
  {
    // Only the comparison is made under the lock, because restart_live() takes the same one. With
    // no loop registered there is nothing to stop.
    std::lock_guard guard(shared_->live_lock);
    changed = shared_->live != nullptr && shared_->live_projects != signature;
  }
  if (changed) shared_->restart_live();
  shared_->front->set_summary(text::REFRESHING);
  background_.start([state = shared_, this](std::stop_token) {
    core::ApiResult reply = sync::HttpServerClient(state->cfg).projects(true);
    // The cause of a failure is worked out on the worker, while the result is still at hand; the
    // UI thread receives the reply and a finished text.
    std::string cause = reply ? std::string() : request_failure_cause(state->cfg, reply);
    state->front->post([this, reply = std::optional<core::Json>(std::move(reply)),
                        cause = std::move(cause)] { show_server_reply(reply, cause); });
  });
}

void App::show_server_reply(const std::optional<core::Json>& reply, const std::string& cause) {
  *last_reply_ = reply;
  // The reply was stored just above so that later rebuilds, after a state or pause change, can use
  // it without asking the server again.
  all_projects_ = build_unified_list(core::listed_projects(cfg()), *last_reply_, states_, paused());
  // Every row, whatever the search box holds: its text applies again at its next change.
  shared_->front->show_rows(list_rows(all_projects_));
  const std::string summary = summary_status(all_projects_);
  // The condition groups as (reply || cause.empty()): the cause is added only when there was no
  // reply and a cause is known.
  shared_->front->set_summary(
      reply || cause.empty() ? summary : text::summary_without_server(summary, cause));
}

void App::set_project_state(const std::string& name, const ProjectState& state) {
  // Kept by name, apart from the rows, so the state survives every rebuild of the list.
  states_[name] = state;
  rebuild_rows();
}

void App::rebuild_rows() {
  // Uses the last reply, so it makes no request and can follow each state change of a sync.
  all_projects_ = build_unified_list(core::listed_projects(cfg()), *last_reply_, states_, paused());
  show_filtered();
}

void App::set_search(const std::string& text, bool placeholder_shown) {
  search_ = text;
  placeholder_shown_ = placeholder_shown;
  show_filtered();
}

void App::show_filtered() {
  // While the box shows its placeholder, its text is not a search, so every row is shown.
  shared_->front->show_rows(
      list_rows(placeholder_shown_ ? all_projects_ : filter_rows(all_projects_, search_)));
}

void App::toggle_context_menu(const std::function<void(const std::string&)>& set_button_text) {
  const shell::ContextMenuToggle outcome = shell::toggle_context_menu_entries();
  // The button changes only when the toggle gives a new text; the box that follows is shown in
  // either case.
  if (outcome.button_text) set_button_text(*outcome.button_text);
  if (outcome.box == shell::ContextMenuToggle::Box::information) {
    shared_->front->info(outcome.title, outcome.text);
  } else {
    shared_->front->error(outcome.title, outcome.text);
  }
}

void App::open_settings() {
  // The tray menu stays usable while the window is open: one window at a time.
  if (settings_open_) return;
  settings_open_ = true;
  FrontEnd& front = *shared_->front;
  SettingsForm form;
  form.initial = settings_values(cfg());
  // The save closure writes these two locals by reference, so show_settings() must not return
  // before the window has closed.
  bool saved = false;
  core::KeySave key;
  // An empty string means saved and any other text is the problem to show, so the user can correct
  // the values and try again.
  form.save = [this, &saved, &key](const SettingsValues& typed) -> std::string {
    const SettingsCheck check = check_settings(typed);
    if (!check.values) return check.problem;
    try {
      // Compared before apply_settings, which is given the same configuration to change;
      // afterwards the two keys could no longer be told apart.
      const bool new_key = check.values->api_key != cfg().server_access().key;
      key = apply_settings(cfg(), *check.values);
      // Only a key the user gave is his to lose: the one already in use stays as it was.
      if (!new_key) key = {};
    } catch (const std::exception& e) {
      core::log::error(std::string("Save error: ") + e.what());
      return text::error_status(e.what());
    }
    saved = true;
    return {};
  };
  form.test = [this, state = shared_](const SettingsValues& typed,
                                      std::function<void(const std::string&)> done) {
    const SettingsCheck check = check_settings(typed);
    if (!check.values) {
      done(check.problem);
      return;
    }
    // Tests the values as typed, not the saved ones, and gets only the settings files from the
    // configuration. A rejected form is answered at once, without a worker.
    background_.start([state, values = *check.values, done = std::move(done)](std::stop_token) {
      const ConnectionReport report = test_connection(state->cfg.files(), values);
      state->front->post([done, shown = report.text] { done(shown); });
    });
  };
  front.show_settings(form);
  settings_open_ = false;
  // Closing without a save changes nothing, so the name, the status and the list are left as they
  // are.
  if (!saved) return;
  front.set_pc_name(cfg().pc_name());
  if (key.kept) {
    front.set_status(text::SETTINGS_SAVED);
  } else {
    // The other settings are saved by now; only the key was not kept. It is told in the status and
    // in a box, and the refresh still follows.
    const std::string told = text::key_not_kept(key.store_error, true);
    front.set_status(text::error_status(told));
    front.error(text::KEY_NOT_KEPT_TITLE, told);
  }
  refresh_all();
}

void App::load_server_listing(std::function<void(const ServerListing&)> on_reply) {
  background_.start([state = shared_, on_reply = std::move(on_reply)](std::stop_token) {
    const std::optional<core::Json> reply = sync::HttpServerClient(state->cfg).projects(false);
    // The reply is turned into a listing on the worker, as the closure is made; the UI thread only
    // hands it to the callback.
    state->front->post([on_reply, listing = server_listing(reply)] { on_reply(listing); });
  });
}

void App::handle_second_start(const std::vector<std::string>& argv) {
  // Only the command on its own quits; with any further argument this is an ordinary start.
  if (argv == std::vector<std::string>{QUIT_COMMAND}) {
    // The installer or the uninstaller is about to replace or remove the program's files.
    core::log::info("Quitting: asked by another start");
    quit();
    return;
  }
  // For example "--add", a folder, "--minimized" adds the folder and leaves the window where it
  // is, while an empty argv just brings it forward.
  if (argv.size() >= 2 && argv[0] == "--add") handle_argv(argv);
  // The user started the program again: the window comes forward (with the status of an
  // --add on it), unless that start asked for the tray.
  if (std::find(argv.begin(), argv.end(), "--minimized") != argv.end()) return;
  shared_->front->show_window();
}

void App::close_requested() {
  // Closing normally only hides the window and the syncing goes on. Only when it cannot be hidden
  // does the program quit, instead of leaving a window that will not close.
  if (!shared_->front->hide_window()) quit();
}

void App::quit() {
  // Cleared before restart_live(), as in stop_background(), so the stopped live loop ends instead
  // of beginning again. Nothing here waits, so the window can close at once.
  shared_->running = false;
  shared_->restart_live();
  // The workers notice while the front end winds down; the destructor waits for them.
  background_.request_stop();
  shared_->front->quit();
}

}  // namespace tavorin::appcore
