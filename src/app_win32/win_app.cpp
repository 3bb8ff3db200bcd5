// The front-end port over the Win32 windows, and the wiring of the window's events to the core.
#include "app_win32/win_app.h"

#include <shellapi.h>

#include <atomic>
#include <stdexcept>

#include "app_win32/history_window.h"
#include "app_win32/options_dialog.h"
#include "app_win32/removal_dialog.h"
#include "app_win32/server_browser.h"
#include "app_win32/settings_dialog.h"
#include "app_win32/system_dialogs.h"
#include "appcore/texts.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/utf16_win.h"
#include "shell/context_menu_button.h"

namespace tavorin::app_win32 {

MainWindow* WinFrontEnd::window() {
  return app ? app->window() : nullptr;
}

HWND WinFrontEnd::owner() {
  MainWindow* w = window();
  return w ? w->hwnd() : nullptr;
}

void WinFrontEnd::show_rows(const std::vector<appcore::ListRow>& rows) {
  if (MainWindow* w = window()) w->show_rows(rows);
}

void WinFrontEnd::set_status(const std::string& text) {
  if (MainWindow* w = window()) {
    w->set_status(text);
    app->note_status(text);
  }
}

void WinFrontEnd::set_summary(const std::string& text) {
  if (MainWindow* w = window()) w->set_summary(text);
}

void WinFrontEnd::set_progress(const std::optional<appcore::SyncProgress>& progress) {
  if (MainWindow* w = window()) w->set_progress(progress);
}

void WinFrontEnd::show_settings(const appcore::SettingsForm& form) {
  if (MainWindow* w = window()) app_win32::show_settings(w->hwnd(), form);
}

void WinFrontEnd::set_pc_name(const std::string& pc_name) {
  if (MainWindow* w = window()) w->set_pc_name(pc_name);
}

void WinFrontEnd::info(const std::string& title, const std::string& text) {
  if (app) info_box(owner(), title, text);
}

void WinFrontEnd::error(const std::string& title, const std::string& text) {
  if (app) error_box(owner(), title, text);
}

bool WinFrontEnd::yes_no(const std::string& title, const std::string& text) {
  return app && yes_no_box(owner(), title, text);
}

std::optional<std::string> WinFrontEnd::choose_folder(const std::string& title,
                                                      const std::string& start_dir) {
  if (!app) return std::nullopt;
  return app_win32::choose_folder(owner(), title, start_dir);
}

appcore::RemovalChoice WinFrontEnd::ask_removal(const std::string& name, bool local) {
  if (!app) return appcore::RemovalChoice::cancel;
  return app_win32::ask_removal(owner(), name, local);
}

std::optional<appcore::OptionsChoice> WinFrontEnd::ask_options(const appcore::OptionsForm& form) {
  if (!app) return std::nullopt;
  return app_win32::ask_options(owner(), form);
}

void WinFrontEnd::show_history(const appcore::HistoryForm& form) {
  if (HWND w = owner()) app_win32::show_history(w, form);
}

bool WinFrontEnd::open_in_desktop(const std::string& path) {
  // Above 32 is success; the shell shows its own message for a file without a program.
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      owner(), L"open", core::to_wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

void WinFrontEnd::show_window() {
  if (app) app->show_window();
}

bool WinFrontEnd::hide_window() {
  try {
    if (app) app->hide_to_tray();
    return app != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

void WinFrontEnd::quit() {
  if (app) app->destroy_main_window();
}

WinApp::WinApp(appcore::AppOptions options, std::shared_ptr<UiQueue> queue,
               const PortMaker& make_port) {
  std::shared_ptr<UiQueue> ui_queue = queue ? std::move(queue) : std::make_shared<UiQueue>();
  port_ = make_port ? make_port(this, ui_queue) : nullptr;
  if (!port_) port_ = std::make_shared<WinFrontEnd>(this, std::move(ui_queue));
  core_ = std::make_unique<appcore::App>(std::move(options), port_);
}

WinApp::~WinApp() {
  port_->app = nullptr;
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
  core_->start([this] {
    build_window();
    ShowWindow(window_->hwnd(), SW_SHOWNORMAL);
    UpdateWindow(window_->hwnd());
  });
}

int WinApp::run() {
  MSG msg;
  while (window() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the main window's controls as in a dialog.
    HWND main = window_ ? window_->hwnd() : nullptr;
    if (main && IsDialogMessageW(main, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

void WinApp::build_window() {
  MainWindowEvents events;
  events.add_folder = [this] { core_->add_folder(); };
  events.sync_now = [this] { core_->sync_now(); };
  events.toggle_pause = [this] { toggle_pause(); };
  events.import_selected = [this] { core_->import_project(window_->selected_name()); };
  events.remove_selected = [this] { core_->remove_project(window_->selected_name()); };
  events.refresh = [this] { core_->refresh_all(); };
  events.browse_server = [this] {
    open_server_browser(window_->hwnd(),
                        [this](auto on_reply) { core_->load_server_listing(std::move(on_reply)); });
  };
  events.open_settings = [this] { core_->open_settings(); };
  events.project_rules = [this] { core_->project_options(window_->selected_name()); };
  events.open_log = [this] { core_->open_log(); };
  events.open_folder = [this] { core_->open_folder(window_->selected_name()); };
  events.project_history = [this] { core_->project_history(window_->selected_name()); };
  events.toggle_context_menu = [this] {
    core_->toggle_context_menu(
        [this](const std::string& text) { window_->set_context_menu_text(text); });
  };
  events.search_changed = [this] {
    core_->set_search(window_->search_text(), window_->cue_shown());
  };
  events.close_requested = [this] { core_->close_requested(); };
  events.minimized = [this] { on_minimized(); };
  window_ = std::make_unique<MainWindow>(shell::context_menu_button_text(), std::move(events),
                                         *port_->queue);
}

void WinApp::toggle_pause() {
  core_->toggle_pause();
  if (MainWindow* w = window()) w->set_pause_text(core_->pause_label());
}

void WinApp::show_window() {
  MainWindow* w = window();
  if (!w) return;
  // A second start asks for the window while an icon may stand for it.
  tray_.reset();
  ShowWindow(w->hwnd(), IsIconic(w->hwnd()) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(w->hwnd());
  BringWindowToTop(w->hwnd());
}

void WinApp::note_status(const std::string& text) {
  tray_tip_ = appcore::text::tray_tooltip(text, core::local_time_text("%H:%M"));
  if (tray_) tray_->set_tip(tray_tip_);
}

void WinApp::hide_to_tray() {
  MainWindow* w = window();
  if (!w) throw std::runtime_error("there is no main window");
  if (!tray_) {
    TrayActions actions;
    actions.open = [this] { show_window(); };
    actions.sync_now = [this] { core_->sync_now(); };
    actions.toggle_pause = [this] { toggle_pause(); };
    actions.pause_label = [this] { return std::string(core_->pause_label()); };
    actions.settings = [this] { core_->open_settings(); };
    actions.quit = [this] { core_->quit(); };
    tray_ = TrayIcon::start(std::move(actions), *port_->queue);
    if (tray_ && !tray_tip_.empty()) tray_->set_tip(tray_tip_);
    if (!tray_) {
      // A hidden window without an icon could never be reached again.
      static std::atomic<bool> said{false};
      if (!said.exchange(true))
        core::log::warning("No notification area: the window is minimised to the taskbar instead");
      if (!IsIconic(w->hwnd())) ShowWindow(w->hwnd(), SW_MINIMIZE);
      return;
    }
  }
  ShowWindow(w->hwnd(), SW_HIDE);
  if (IsWindowVisible(w->hwnd())) throw std::runtime_error("the main window could not be hidden");
}

void WinApp::on_minimized() {
  // Hidden once the minimising is done, and only if the window is still minimised then.
  post([this] {
    MainWindow* w = window();
    if (!w || !IsIconic(w->hwnd()) || !IsWindowVisible(w->hwnd())) return;
    try {
      hide_to_tray();
    } catch (const std::exception&) {
    }
  });
}

void WinApp::destroy_main_window() {
  tray_.reset();
  if (window_) window_->destroy();
}

}  // namespace tavorin::app_win32
