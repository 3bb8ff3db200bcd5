// TavorinApp: the Qt front end of the app core. It owns the main window and its widgets, shows
// what the core tells it through the front-end port, and hands the user's actions to the core.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/app.h"
#include "appcore/front_end.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tavorin::app {

class MainWindow;
class ProjectListView;

// The modal dialogs the front end opens. The constructor sets the real ones; tests replace them.
struct AppDialogs {
  // A directory chooser: the chosen folder, or no value when the user cancels.
  std::function<std::optional<std::string>(const std::string& title, const std::string& start_dir)>
      choose_directory;
  std::function<void(const std::string& title, const std::string& text)> info;
  std::function<void(const std::string& title, const std::string& text)> error;
  std::function<bool(const std::string& title, const std::string& text)> yes_no;
  std::function<appcore::RemovalChoice(const std::string& name, bool local)> ask_removal;
  std::function<void(const appcore::SettingsForm& form)> settings;
  std::function<void(const appcore::HistoryForm& form)> history;
};

// Threads: everything here belongs to the UI thread; workers reach it only through the port's
// post, whose closures run only while the main window lives.
class TavorinApp {
 public:
  // Loads the settings (ConfigError for an unreadable config.json). Needs a QApplication.
  explicit TavorinApp(appcore::AppOptions options);
  ~TavorinApp();
  TavorinApp(const TavorinApp&) = delete;
  TavorinApp& operator=(const TavorinApp&) = delete;

  // The core's start-up, which has the main window built and shown on its way.
  void start();
  // The event loop until the main window is destroyed; returns 0.
  int run();

  appcore::App& core() { return *core_; }

  // ---- the main window (made by build_ui)
  MainWindow* root = nullptr;
  QLineEdit* search_entry = nullptr;
  bool search_placeholder = false;
  ProjectListView* tree_local = nullptr;
  QPushButton* ctx_btn = nullptr;
  QFrame* status_frame = nullptr;
  QLabel* status_label = nullptr;   // the last outcome, cut with "..." where it is too long
  QLabel* summary_label = nullptr;  // the list's summary, at the right of the status bar
  QLabel* pc_label = nullptr;       // "PC: {pc_name}" in the header
  // While a sync job moves data: its bar, and its files and bytes beside it; hidden when idle.
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;
  AppDialogs dialogs;

  QString search_var() const;
  QString status_var() const;
  QString summary_var() const;

  void build_ui();
  void set_status(const std::string& text);
  void set_summary(const std::string& text);
  void set_progress(const std::optional<appcore::SyncProgress>& progress);
  void show_rows(const std::vector<appcore::ListRow>& rows);
  // The first selected row's name.
  std::optional<std::string> selected_name() const;
  // Ends the event loop: the main window goes at the next turn of the event loop (while a
  // message box or menu of the window is open, every event loop ends first and run() deletes
  // the window). UI thread only.
  void destroy_main_window();

  // ---- the tray and hiding the window (tray.cpp)
  void start_tray();
  // Hides to the tray, or minimises to the taskbar where there is none (false then). Throws
  // when the window cannot be hidden.
  bool hide_to_tray();
  void on_minimize();
  // Shows the main window again in the normal state, in front, stopping the tray icon.
  void show_window();
  // The status line's new outcome, for the tray icon's tooltip.
  void note_status_for_tray(const std::string& text);

 private:
  void on_search_focus_in();
  void on_search_focus_out();
  void set_search_colour(const char* colour);
  void search_changed();

  std::shared_ptr<appcore::FrontEnd> front_;
  std::unique_ptr<appcore::App> core_;
  std::string tray_tip_;  // "" until the first outcome: the icon says "Tavorin"
};

}  // namespace tavorin::app
