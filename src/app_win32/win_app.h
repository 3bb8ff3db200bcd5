// WinApp: the Win32 front end of the app core. It owns the main window, the tray icon and the
// UI queue, shows what the core tells it through the front-end port, and hands the user's
// acts to the core.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_win32/main_window.h"
#include "app_win32/tray_icon.h"
#include "app_win32/ui_queue.h"
#include "appcore/app.h"
#include "appcore/front_end.h"

namespace tavorin::app_win32 {

// The modal dialogs the front end opens: the system's by default; a test may answer them.
struct WinDialogs {
  std::function<std::optional<std::string>(const std::string& title, const std::string& start_dir)>
      choose_folder;
  std::function<void(const std::string& title, const std::string& text)> info;
  std::function<void(const std::string& title, const std::string& text)> error;
  std::function<bool(const std::string& title, const std::string& text)> yes_no;
  std::function<appcore::RemovalChoice(const std::string& name, bool local)> ask_removal;
  std::function<std::optional<appcore::OptionsChoice>(const appcore::OptionsForm& form)> options;
};

// Threads: everything here is for the UI thread, the one that made the WinApp; workers reach
// it only through the port's post, whose closures run only while the main window lives.
class WinApp {
 public:
  // Loads the settings (ConfigError for an unreadable config.json). Posts go to `queue`, which
  // may already hold closures (the instance channel's, made before the app); the main window
  // binds it.
  explicit WinApp(appcore::AppOptions options,
                  std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>());
  ~WinApp();
  WinApp(const WinApp&) = delete;
  WinApp& operator=(const WinApp&) = delete;

  // The core's start-up, which has the main window built and shown on its way.
  void start();
  // The event loop until the main window is destroyed; returns 0.
  int run();

  appcore::App& core() { return *core_; }
  // Null before start() and once the window is gone.
  MainWindow* window() { return window_ && window_->hwnd() ? window_.get() : nullptr; }
  // The icon standing for the hidden window, if any.
  TrayIcon* tray() { return tray_.get(); }
  // Hands `fn` to the UI thread, as the core's posts do.
  void post(std::function<void()> fn);
  // The queue behind post(), which outlives the app (closed once the window has gone).
  std::shared_ptr<UiQueue> queue() const;

  WinDialogs dialogs;

  // ---- what the port does
  void show_window();
  // Hides to the tray; minimises to the taskbar where there is no tray. Throws when the
  // window cannot be hidden.
  void hide_to_tray();
  // Ends the event loop: the tray icon goes, then the window.
  void destroy_main_window();
  // The status line's new outcome, for the tray icon's tooltip.
  void note_status(const std::string& text);

 private:
  class Port;
  void build_window();
  void on_minimized();

  std::shared_ptr<Port> port_;
  std::unique_ptr<appcore::App> core_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  std::string tray_tip_;
};

}  // namespace tavorin::app_win32
