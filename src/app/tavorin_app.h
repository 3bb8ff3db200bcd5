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

class QColor;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tavorin::app {

class MainWindow;
class ProjectListView;
class QtFrontEnd;

// Moves `window` and, only where it must, shrinks it so that it and its frame lie inside its
// screen's work area (the desktop less its panels).
void fit_into_work_area(QWidget* window);

// Threads: everything here belongs to the UI thread; workers reach it only through the port's
// post, whose closures run only while the main window lives.
class TavorinApp {
 public:
  // Makes the port the core drives; by default the window's own QtFrontEnd.
  using PortMaker = std::function<std::shared_ptr<QtFrontEnd>(TavorinApp* app)>;
  // Loads the settings (ConfigError for an unreadable config.json). Needs a QApplication.
  explicit TavorinApp(appcore::AppOptions options, const PortMaker& make_port = {});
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
  QPushButton* pause_btn = nullptr;  // "Pausa", or "Riprendi" while paused
  QFrame* status_frame = nullptr;
  QLabel* status_label = nullptr;   // the last outcome, cut with "..." where it is too long
  QLabel* summary_label = nullptr;  // the list's summary, at the right of the status bar
  QLabel* pc_label = nullptr;       // "PC: {pc_name}" in the header
  // While a sync job moves data: its bar, and its files and bytes beside it; hidden when idle.
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;

  QString search_var() const;
  QString status_var() const;
  QString summary_var() const;

  void build_ui();
  // "Pausa" / "Riprendi" from the window or the tray: the button then reads what it will do.
  void toggle_pause();
  void set_status(const std::string& text);
  void set_summary(const std::string& text);
  void set_progress(const std::optional<appcore::SyncProgress>& progress);
  void show_rows(const std::vector<appcore::ListRow>& rows);
  // The header's "PC: {pc_name}".
  void set_pc_name(const std::string& pc_name);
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
  void set_search_colour(const QColor& text_colour);
  void search_changed();

  std::shared_ptr<QtFrontEnd> front_;
  std::unique_ptr<appcore::App> core_;
  std::string tray_tip_;  // "" until the first outcome: the icon says "Tavorin"
};

}  // namespace tavorin::app
