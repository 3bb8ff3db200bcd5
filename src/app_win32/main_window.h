// The main window: header, the search box with its cue, the project list, the action and
// tool rows and the status line, in the look of the program. It knows nothing of the app: it
// shows what it is given and reports the user's acts through MainWindowEvents.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_win32/theme.h"
#include "app_win32/ui_queue.h"
#include "appcore/front_end.h"

namespace tavorin::app_win32 {

// Called on the UI thread.
struct MainWindowEvents {
  std::function<void()> add_folder;
  std::function<void()> sync_now;
  std::function<void()> import_selected;
  std::function<void()> remove_selected;
  std::function<void()> refresh;
  std::function<void()> browse_server;
  std::function<void()> open_settings;
  std::function<void()> project_rules;
  std::function<void()> toggle_context_menu;
  // The search text changed, or the cue came back (the box left empty).
  std::function<void()> search_changed;
  // The close box: the window stays until destroy() is called.
  std::function<void()> close_requested;
  // The window became minimised.
  std::function<void()> minimized;
};

class MainWindow {
 public:
  static constexpr const wchar_t* CLASS_NAME = L"TavorinMainWindow";

  // Builds the window (not yet shown). `queue` is bound to it and closed when it goes.
  // Throws std::runtime_error when the window cannot be made.
  MainWindow(const std::string& pc_name, const std::string& context_menu_text,
             MainWindowEvents events, UiQueue& queue);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Null once the window has been destroyed.
  HWND hwnd() const { return hwnd_; }
  HWND control(int id) const;

  void set_status(const std::string& text);
  // The list's summary, in its own field of the status bar beside the last outcome.
  void set_summary(const std::string& text);
  // The running sync job's bar and its text, in the status bar between the outcome and the
  // summary; no value hides both.
  void set_progress(const std::optional<appcore::SyncProgress>& progress);
  void show_rows(const std::vector<appcore::ListRow>& rows);
  void set_context_menu_text(const std::string& text);
  // The header's "PC: {pc_name}", after the settings window has changed the name.
  void set_pc_name(const std::string& pc_name);
  // The "Progetto" cell of the first selected row.
  std::optional<std::string> selected_name() const;
  // The search box: its text, and whether the cue stands in it (empty and without focus).
  std::string search_text() const;
  bool cue_shown() const;

  void destroy();

 private:
  template <class T>
  friend LRESULT CALLBACK object_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void create_controls(const std::string& pc_name, const std::string& context_menu_text);
  void apply_fonts();
  void layout();
  void layout_status_bar();
  void paint_background(HDC dc);
  void on_command(int id, int code);

  MainWindowEvents events_;
  UiQueue& queue_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  std::unique_ptr<Fonts> fonts_;
  RECT search_field_{};
  RECT list_card_{};
  RECT status_bar_{};
};

// The search box's own drawing: the cue while it is empty and has no focus, and a caret in
// the look's colour. For every edit control of the look.
void make_search_box(HWND edit, const std::wstring& cue);

}  // namespace tavorin::app_win32
