// The front-end port over the Win32 windows, and the wiring of the window's events to the core.
#include "app_win32/win_app.h"

#include <atomic>
#include <stdexcept>

#include "app_win32/removal_dialog.h"
#include "app_win32/server_browser.h"
#include "app_win32/settings_dialog.h"
#include "app_win32/system_dialogs.h"
#include "appcore/texts.h"
#include "core/local_time.h"
#include "core/log.h"
#include "shell/context_menu_button.h"

namespace tavorin::app_win32 {

// The port the core holds. Workers keep it alive after the WinApp has gone, so it owns the UI
// queue, and it names the WinApp only on the UI thread, while the window lives.
class WinApp::Port : public appcore::FrontEnd {
 public:
  Port(WinApp* app, std::shared_ptr<UiQueue> ui_queue) : queue(std::move(ui_queue)), app_(app) {}
  std::shared_ptr<UiQueue> queue;
  // Cleared by ~WinApp and used only on the UI thread, so it needs no lock. The methods that reach
  // the WinApp test it, or window(), first.
  WinApp* app_;

  // The one member that workers may call directly: it touches only the queue, which drops the
  // closure once closed.
  void post(std::function<void()> fn) override { queue->post(std::move(fn)); }
  void show_rows(const std::vector<appcore::ListRow>& rows) override {
    if (MainWindow* w = window()) w->show_rows(rows);
  }
  // The tray tooltip repeats the status line, so both are fed here; with the window gone, neither
  // is.
  void set_status(const std::string& text) override {
    if (MainWindow* w = window()) {
      w->set_status(text);
      app_->note_status(text);
    }
  }
  void set_summary(const std::string& text) override {
    if (MainWindow* w = window()) w->set_summary(text);
  }
  void set_progress(const std::optional<appcore::SyncProgress>& progress) override {
    if (MainWindow* w = window()) w->set_progress(progress);
  }
  void show_settings(const appcore::SettingsForm& form) override {
    // The dialog may outlast the main window, so the window is looked up again after it instead of
    // keeping the pointer.
    if (MainWindow* w = window()) app_win32::show_settings(w->hwnd(), form);
    // The header shows this PC's name, which the window may have changed.
    if (MainWindow* w = window()) w->set_pc_name(app_->core().cfg().text("pc_name"));
  }
  void info(const std::string& title, const std::string& text) override {
    if (app_) app_->dialogs.info(title, text);
  }
  void error(const std::string& title, const std::string& text) override {
    if (app_) app_->dialogs.error(title, text);
  }
  bool yes_no(const std::string& title, const std::string& text) override {
    return app_ && app_->dialogs.yes_no(title, text);
  }
  std::optional<std::string> choose_folder(const std::string& title,
                                           const std::string& start_dir) override {
    if (!app_) return std::nullopt;
    return app_->dialogs.choose_folder(title, start_dir);
  }
  appcore::RemovalChoice ask_removal(const std::string& name, bool local) override {
    if (!app_) return appcore::RemovalChoice::cancel;
    return app_->dialogs.ask_removal(name, local);
  }
  void show_window() override {
    if (app_) app_->show_window();
  }
  // False makes App::close_requested quit instead. Where there is no notification area,
  // hide_to_tray minimises the window and returns normally, so the answer is still true.
  bool hide_window() override {
    try {
      if (app_) app_->hide_to_tray();
      return app_ != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  void quit() override {
    if (app_) app_->destroy_main_window();
  }

 private:
  MainWindow* window() { return app_ ? app_->window() : nullptr; }
};

// The port comes first because the core is built on it. It holds `this` already, but its methods
// find no window until build_window has run.
WinApp::WinApp(appcore::AppOptions options, std::shared_ptr<UiQueue> queue)
    : port_(std::make_shared<Port>(this, std::move(queue))) {
  core_ = std::make_unique<appcore::App>(std::move(options), port_);
  // Asked at each dialog, not once: the window does not exist yet here, and a dialog opened
  // without one gets a null owner.
  auto owner = [this] { return window_ ? window_->hwnd() : nullptr; };
  dialogs.choose_folder = [owner](const std::string& title, const std::string& start) {
    return app_win32::choose_folder(owner(), title, start);
  };
  dialogs.info = [owner](const std::string& title, const std::string& text) {
    info_box(owner(), title, text);
  };
  dialogs.error = [owner](const std::string& title, const std::string& text) {
    error_box(owner(), title, text);
  };
  dialogs.yes_no = [owner](const std::string& title, const std::string& text) {
    return yes_no_box(owner(), title, text);
  };
  dialogs.ask_removal = [owner](const std::string& name, bool local) {
    return app_win32::ask_removal(owner(), name, local);
  };
}

// The port forgets the app first, so nothing that runs during the teardown can reach it. The queue
// is closed after the windows are gone, and core_, destroyed after this body, waits for its
// workers, whose late posts are then dropped.
WinApp::~WinApp() {
  port_->app_ = nullptr;
  tray_.reset();
  window_.reset();
  port_->queue->close();
}

void WinApp::post(std::function<void()> fn) {
  port_->queue->post(std::move(fn));
}

std::shared_ptr<UiQueue> WinApp::queue() const {
  return port_->queue;
}

void WinApp::start() {
  // The core calls this back in the middle of its start-up, after the first-run set-up and before
  // it fills the list, so the window must be complete when the closure returns.
  core_->start([this] {
    build_window();
    ShowWindow(window_->hwnd(), SW_SHOWNORMAL);
    UpdateWindow(window_->hwnd());
  });
}

int WinApp::run() {
  MSG msg;
  // The loop ends when the main window is gone, on WM_QUIT (0) and on an error (-1), hence the
  // comparison with 0 instead of a plain truth test.
  while (window() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the main window's controls as in a dialog.
    HWND main = window_ ? window_->hwnd() : nullptr;
    // A message that IsDialogMessageW handles has already been dispatched, so it must not go
    // through the two calls below as well.
    if (main && IsDialogMessageW(main, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// The window knows nothing of the core: each event is a closure that reads what it needs from
// window_ at the time of the click, so the selection and the search text are the current ones. The
// closures hold `this`, and window_ is owned by the same object.
void WinApp::build_window() {
  MainWindowEvents events;
  events.add_folder = [this] { core_->add_folder(); };
  events.sync_now = [this] { core_->sync_now(); };
  events.import_selected = [this] { core_->import_project(window_->selected_name()); };
  events.remove_selected = [this] { core_->remove_project(window_->selected_name()); };
  events.refresh = [this] { core_->refresh_all(); };
  events.browse_server = [this] {
    open_server_browser(window_->hwnd(),
                        [this](auto on_reply) { core_->load_server_listing(std::move(on_reply)); });
  };
  events.open_settings = [this] { core_->open_settings(); };
  events.project_rules = [this] { core_->project_rules(window_->selected_name()); };
  events.toggle_context_menu = [this] {
    core_->toggle_context_menu(
        [this](const std::string& text) { window_->set_context_menu_text(text); });
  };
  events.search_changed = [this] {
    core_->set_search(window_->search_text(), window_->cue_shown());
  };
  events.close_requested = [this] { core_->close_requested(); };
  events.minimized = [this] { on_minimized(); };
  window_ =
      std::make_unique<MainWindow>(core_->cfg().text("pc_name"), shell::context_menu_button_text(),
                                   std::move(events), *port_->queue);
}

void WinApp::show_window() {
  MainWindow* w = window();
  if (!w) return;
  // A second start asks for the window while an icon may stand for it.
  tray_.reset();
  // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE.
  ShowWindow(w->hwnd(), IsIconic(w->hwnd()) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(w->hwnd());
  BringWindowToTop(w->hwnd());
}

// The text is kept even while there is no icon, so that hide_to_tray can give it to the next one.
void WinApp::note_status(const std::string& text) {
  tray_tip_ = appcore::text::tray_tooltip(text, core::local_time_text("%H:%M"));
  if (tray_) tray_->set_tip(tray_tip_);
}

// The icon is made before the window is hidden, so there is no moment with neither. An icon that
// already exists is used again.
void WinApp::hide_to_tray() {
  MainWindow* w = window();
  if (!w) throw std::runtime_error("there is no main window");
  if (!tray_) {
    TrayActions actions;
    actions.open = [this] { show_window(); };
    actions.sync_now = [this] { core_->sync_now(); };
    actions.settings = [this] { core_->open_settings(); };
    actions.quit = [this] { core_->quit(); };
    tray_ = TrayIcon::start(std::move(actions), *port_->queue);
    if (tray_ && !tray_tip_.empty()) tray_->set_tip(tray_tip_);
    if (!tray_) {
      // A hidden window without an icon could never be reached again.
      static std::atomic<bool> said{false};
      // exchange returns the old value, so the warning is logged at the first failure and not at
      // later ones in this process.
      if (!said.exchange(true))
        core::log::warning("No notification area: the window is minimised to the taskbar instead");
      if (!IsIconic(w->hwnd())) ShowWindow(w->hwnd(), SW_MINIMIZE);
      return;
    }
  }
  ShowWindow(w->hwnd(), SW_HIDE);
  // ShowWindow's result tells only whether the window was visible before, so success is checked by
  // looking at the window itself.
  if (IsWindowVisible(w->hwnd())) throw std::runtime_error("the main window could not be hidden");
}

void WinApp::on_minimized() {
  // Hidden once the minimising is done, and only if the window is still minimised then.
  post([this] {
    MainWindow* w = window();
    // By the time this runs the user may have restored the window, or it may have been hidden or
    // destroyed; there is nothing to do in those cases.
    if (!w || !IsIconic(w->hwnd()) || !IsWindowVisible(w->hwnd())) return;
    try {
      hide_to_tray();
    } catch (const std::exception&) {
    }
  });
}

void WinApp::destroy_main_window() {
  // The icon goes first, so that it does not stay behind for a window that no longer exists. Once
  // the window is destroyed, window() is null and run() leaves its loop.
  tray_.reset();
  if (window_) window_->destroy();
}

}  // namespace tavorin::app_win32
