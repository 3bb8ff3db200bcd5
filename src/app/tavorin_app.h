// TavorinApp: the desktop application object. It owns the settings for the life of the process,
// the main window, the unified project list and the background threads, and keeps every piece
// of sync work apart with the sync lock.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/sync_lock.h"
#include "app/ui_queue.h"
#include "core/deployment.h"
#include "core/json_text.h"
#include "core/project_list.h"
#include "core/secret_store.h"
#include "core/settings.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavorin {

class MainWindow;
class ProjectListView;
struct UpdateInfo;

struct AppOptions {
  SettingsFiles files;                   // the settings directory's files
  Deployment deployment;                 // the installation's default server, key, update URL
  std::shared_ptr<SecretStore> secrets;  // the access key's store; null: the platform's
  std::vector<std::string> args;         // the command line after the program's own path
};

// What background threads share with the UI thread. Every worker keeps a std::shared_ptr to it,
// so nothing a worker touches goes away under it, even when the application object is gone.
struct AppShared {
  explicit AppShared(const AppOptions& options);

  Deployment deployment;
  Config cfg;                       // the settings object, under its own settings lock
  SyncLock sync_lock;               // one sync job at a time; `syncing` is its state
  std::atomic<bool> running{true};  // false once the application is quitting
  std::shared_ptr<UiQueue> ui = std::make_shared<UiQueue>();  // posts to the main window

  // The server watch of the auto-sync loop; only that loop's thread reads and writes them.
  bool _server_online = true;
  bool _offline_notified = false;

  // Hands `text` to the main window's status line (from any thread).
  std::function<void(const std::string&)> post_status;
};

// The dialogs the application opens. The constructor sets the real ones; tests replace them.
struct AppDialogs {
  // A directory chooser: the chosen folder, or no value when the user cancels.
  std::function<std::optional<std::string>(const std::string& title, const std::string& start_dir)>
      choose_directory;
  std::function<void(const std::string& title, const std::string& text)> info;
  std::function<void(const std::string& title, const std::string& text)> error;
  std::function<bool(const std::string& title, const std::string& text)> yes_no;
};

// Threads: every widget and dialog belongs to the UI thread. A worker thread keeps its own
// std::shared_ptr<AppShared> and uses only that; it names `this` only inside closures that it
// posts to the UI thread, which run only while the main window, and with it the application
// object, still lives.
class TavorinApp {
 public:
  // Start-up steps 1 and 2: loads the settings and sets the shared flags. Throws ConfigError
  // for an unreadable config.json (which is then left untouched). Needs a QApplication.
  explicit TavorinApp(AppOptions options);
  ~TavorinApp();
  TavorinApp(const TavorinApp&) = delete;
  TavorinApp& operator=(const TavorinApp&) = delete;

  // Start-up steps 3 to 12: completes the settings, first-run set-up, registration, the main
  // window, the list refresh, the command line, the background threads. No step waits for the
  // network.
  void start();
  // Steps 13 and 14: the event loop until the main window is destroyed; returns 0.
  int run();

  // ---- shared state
  std::shared_ptr<AppShared> shared;
  Config& cfg;
  std::atomic<bool>& running;
  bool syncing() const { return shared->sync_lock.syncing(); }
  SyncLock& sync_lock() { return shared->sync_lock; }

  std::vector<ProjectRow> _all_projects;
  bool start_minimized = false;
  std::vector<std::string> args;  // the command line after the program path
  AppDialogs dialogs;

  // ---- the main window (made by build_ui)
  MainWindow* root = nullptr;
  QLineEdit* search_entry = nullptr;  // its text is `search_var`
  bool search_placeholder = false;
  ProjectListView* tree_local = nullptr;
  QPushButton* ctx_btn = nullptr;
  QFrame* status_frame = nullptr;
  QLabel* status_label = nullptr;
  QLabel* progress_label = nullptr;  // files and bytes of the running sync job
  std::thread::id sync_thread;       // the auto-sync thread (detached)

  QString search_var() const;
  QString status_var() const;

  // ---- posting to the UI thread (any thread)
  void post_to_ui(std::function<void()> fn);
  void post_status(const std::string& text);
  // Ends the application: the main window goes at the next turn of the event loop, and the
  // event loop with it (while a message box or menu of the window is open, every event loop
  // ends first and run() deletes the window). UI thread only; callers clear `running` first.
  void destroy_main_window();
  // Same after `delay_ms` (UI thread only).
  void post_to_ui_later(int delay_ms, std::function<void()> fn);

  // ---- operations, in their order in the class
  // Project actions (actions.cpp). `argv` is the command line after the program path; the
  // running instance also calls it with the command line of a second start.
  void handle_argv(const std::vector<std::string>& argv);
  void build_ui();
  void set_status(const std::string& text);
  static std::string _format_size(std::int64_t size_bytes);
  void filter_local();
  void refresh_all();
  void _build_unified_list(const std::optional<Json>& server_data);
  void _populate_tree(const std::vector<ProjectRow>& projects);
  void add_folder();       // actions.cpp
  void remove_project();   // actions.cpp
  void import_selected();  // actions.cpp
  void browse_server();
  void sync_all_now();  // actions.cpp
  void toggle_context_menu();
  // The body of the auto-sync thread (auto_sync.cpp), with its own reference to the shared
  // state.
  void auto_sync_loop(std::shared_ptr<AppShared> state);
  // Tray and window hiding (tray.cpp).
  void _minimize_to_tray();
  void on_minimize();
  void start_tray();
  void on_close();
  // Shows the main window again in the normal state, in front (tray.cpp: the tray also
  // removes its icon). Also used when a second start of the program asks for the window.
  void show_window();
  // Update check and self-replacement (update_prompt.cpp).
  void _check_update_bg(std::shared_ptr<AppShared> state);
  void _prompt_update(const UpdateInfo& update);
  void _cleanup_old_backup();

  // Handles the command line of a second start of the program (single instance).
  void handle_second_start(const std::vector<std::string>& argv);

 private:
  void on_search_focus_in();
  void on_search_focus_out();
  void set_search_colour(const char* colour);
};

}  // namespace tavorin
