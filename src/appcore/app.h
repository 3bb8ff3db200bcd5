// The desktop app without a toolkit: the settings for the life of the process, the start-up,
// the project actions, the unified list with its search, the auto-sync thread and the update
// offer. A front end builds the windows, forwards the user's actions here, and is told what to
// show through its FrontEnd.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "appcore/background.h"
#include "appcore/front_end.h"
#include "appcore/jobs.h"
#include "appcore/project_rows.h"
#include "appcore/sync_lock.h"
#include "core/deployment.h"
#include "core/json_fwd.h"
#include "core/secret_store.h"
#include "core/settings.h"

namespace tavorin::update {
struct UpdateInfo;
}

namespace tavorin::appcore {

class LiveSync;

struct AppOptions {
  core::SettingsFiles files;                   // the settings directory's files
  core::Deployment deployment;                 // the installation's default server, key, update URL
  std::shared_ptr<core::SecretStore> secrets;  // the access key's store; null: the platform's
  std::vector<std::string> args;               // the command line after the program's own path
};

// What background threads share with the UI thread. Every worker keeps a std::shared_ptr to it,
// so nothing a worker touches goes away under it, even when the app object is gone.
struct AppShared {
  AppShared(const AppOptions& options, std::shared_ptr<FrontEnd> front_end);

  core::Deployment deployment;
  core::Config cfg;                 // the settings object, under its own settings lock
  SyncLock sync_lock;               // one sync job at a time; `syncing` is its state
  std::atomic<bool> running{true};  // false once the app is quitting
  std::shared_ptr<FrontEnd> front;  // posts to the UI thread, drops posts once the window is gone

  // The server watch of the auto-sync loop; only that loop's thread reads and writes them.
  bool server_online = true;
  bool offline_notified = false;

  // The live sync loop while it runs (it is made anew when the project list changes), and the
  // app's pause, which every loop takes over. Under `live_lock`.
  std::mutex live_lock;
  LiveSync* live = nullptr;
  std::stop_source live_stop;
  bool paused = false;
  std::string live_projects;  // the project list the loop follows, as "name\tpath\n"...
  // Ends the running loop; another is made for the list as it then is, unless `running` is false.
  void restart_live();
  // What the loop's long poll knows of the server (LiveSync::server_up).
  std::optional<bool> live_server_up();

  // Hands `text` to the status line (from any thread).
  void post_status(std::string text);
};

// Threads: every member is for the UI thread. Every worker is started through the app's one
// Background, which stops them when the app ends (waiting a bound for them, see background.h). A
// worker keeps its own std::shared_ptr<AppShared> and uses only that; it names `this` only inside
// closures that it posts through the front end, which run only while the main window, and with
// it this object, still lives.
class App {
 public:
  // Loads the settings. Throws ConfigError for an unreadable config.json (which is then left
  // untouched).
  App(AppOptions options, std::shared_ptr<FrontEnd> front_end);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up: completes the settings (a PC name), runs the first-run set-up before any
  // window exists, registers this PC in the background, then has `open_window` build and show
  // the main window; then the list's first load, the command line, the auto-sync and
  // update-check threads, the watch that shows a sync job's progress, hiding to the tray for
  // --minimized, and the clean-up after an earlier update. Nothing here waits for the network.
  // Throws when the settings cannot be saved.
  void start(const std::function<void()>& open_window);

  // ---- the user's actions (UI thread). `selected` is the first selected row's name.
  void add_folder();
  void sync_now();
  void import_project(const std::optional<std::string>& selected);
  void remove_project(const std::optional<std::string>& selected);
  // "Pausa" / "Riprendi": while paused nothing is synced (nothing sent, nothing written), the
  // rows say so; on resuming what changed meanwhile is synced at once.
  void toggle_pause();
  bool paused() const;
  // The pause's button and tray item as they stand: "Pausa", or "Riprendi" while paused.
  const char* pause_label() const;
  // "Apri log": app.log in the desktop's viewer; a message instead when there is none yet or
  // the desktop cannot open it.
  void open_log();
  // "Apri cartella": the folder of the selected project of this PC; with none selected (or a
  // row of the server only, or a folder that is gone) the settings folder, where app.log,
  // config.json and the conflict-free state live.
  void open_folder(const std::optional<std::string>& selected);
  // "Opzioni": reads the project's options from the server on a worker, shows them in the
  // options window, and sets on a worker those the user changed; the status says how each
  // went.
  void project_options(const std::optional<std::string>& selected);
  // A sync held back `held` deletions of the project's `of` files: asks whether they go on, and
  // when the answer is yes syncs the project again with them allowed, on a worker.
  void ask_held_deletions(const ProjectFolder& project, std::int64_t held, std::int64_t of);
  // "Cronologia": the project's window of deleted and changed files and their versions, read
  // from the server on workers; "Ripristina" restores on a worker that takes the sync lock
  // (refused while a sync runs), and the status line and the log name the restored path.
  void project_history(const std::optional<std::string>& selected);
  // "Aggiorna lista": reloads the server's part of the list on a worker.
  void refresh_all();
  // The search box: `text` as typed, or the placeholder is shown (every row then).
  void set_search(const std::string& text, bool placeholder_shown);
  // The context-menu button: installs or removes the file manager's entry, gives the button its
  // new text (when it changes), then shows the box.
  void toggle_context_menu(const std::function<void(const std::string&)>& set_button_text);
  // "Impostazioni": the settings window; a save takes effect at once (the next request uses
  // the new server and key, the next pause the new interval), then the list is reloaded.
  void open_settings();
  // The server browser's load: GET /projects on a worker, `on_reply` on the UI thread (through
  // the front end's post, so a browser closed meanwhile must guard itself).
  void load_server_listing(std::function<void(const ServerListing&)> on_reply);

  // ---- the window's life
  // The command line at start-up (after the window is open) or of --add from a second start.
  void handle_argv(const std::vector<std::string>& argv);
  // The command line of a later start, handed over by the instance channel: its --add is
  // handled, and the window comes forward unless that start asked for --minimized.
  void handle_second_start(const std::vector<std::string>& argv);
  // The window's close button: hide to the tray; quit when it cannot be hidden.
  void close_requested();
  // "Esci" and the end after an update: stops the threads and ends the front end.
  void quit();
  // The end of the app's background work: asks every worker to stop and waits the bound for
  // them (Background::stop); the destructor does it too. Returns how many were left running.
  std::size_t stop_background();

  // ---- state
  const std::shared_ptr<AppShared>& shared() const { return shared_; }
  core::Config& cfg() { return shared_->cfg; }
  SyncLock& sync_lock() { return shared_->sync_lock; }
  bool syncing() const { return shared_->sync_lock.syncing(); }
  bool running() const { return shared_->running; }
  bool start_minimized() const { return start_minimized_; }

  // Shows a reply of GET /projects?app_only=true (no value: it failed, for `cause`, which the
  // summary then tells) with the settings' projects, every row whatever the search, then the
  // summary. UI thread; refresh_all's worker posts it.
  void show_server_reply(const std::optional<core::Json>& reply, const std::string& cause = {});

  // A job's or the auto-sync's news of a project: its row shows `state` from now on (until the
  // app ends or the project leaves the list). UI thread.
  void set_project_state(const std::string& name, const ProjectState& state);

 private:
  void show_filtered();
  // The rows again from the settings, the last server reply and the states.
  void rebuild_rows();
  void start_added_folder_job(AddedBy by, const std::string& name, const std::string& folder);
  void add_after_asking(AddedBy by, const std::string& name, const std::string& folder);
  void save_or_report();
  // The update check's worker: after a pause, asks the update service; an update is offered on
  // the UI thread (or, where this build cannot replace itself, only told in the status line).
  static void check_update_in_background(const std::shared_ptr<AppShared>& state, App* app);
  void offer_update(const update::UpdateInfo& update);
  std::shared_ptr<JobHost> job_host();

  std::shared_ptr<AppShared> shared_;
  std::vector<std::string> args_;
  bool start_minimized_ = false;
  std::vector<ProjectRow> all_projects_;
  // Held apart so that this header needs only the JSON type's name.
  std::unique_ptr<std::optional<core::Json>> last_reply_;
  ProjectStates states_;
  bool settings_open_ = false;
  std::string search_;
  bool placeholder_shown_ = true;
  Background background_;
};

}  // namespace tavorin::appcore
