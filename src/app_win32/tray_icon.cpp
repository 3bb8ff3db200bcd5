// The tray icon's window, its menu and its notification-area record.
#include "app_win32/tray_icon.h"

#include <shellapi.h>

#include "app_win32/control_ids.h"
#include "app_win32/our_window.h"
#include "app_win32/picture_icon.h"
#include "appcore/texts.h"
#include "appcore/tray_picture.h"
#include "core/constants.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// The notification area knows an icon by its window and uID together, so adding, changing and
// removing it all begin from this record. Everything else is zeroed, and the caller sets uFlags
// for the fields it fills.
NOTIFYICONDATAW icon_record(HWND hwnd) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof record;
  record.hWnd = hwnd;
  record.uID = TrayIcon::ICON_ID;
  return record;
}

}  // namespace

// A step that fails returns null, and the unique_ptr then runs the destructor, which undoes only
// what had been made by then.
std::unique_ptr<TrayIcon> TrayIcon::start(TrayActions actions, UiQueue& queue) {
  if (!register_window_class({CLASS_NAME, object_window_proc<TrayIcon>, false, /*cursor=*/false}))
    return nullptr;
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(actions), queue));
  tray->icon_ = icon_from_picture(appcore::draw_tray_image());
  if (!tray->icon_) return nullptr;
  // A hidden top-level window rather than a message-only one: only top-level windows hear
  // that a restarted Explorer wants its icons again.
  CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, L"Tavorin", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                  GetModuleHandleW(nullptr), tray.get());
  // hwnd_ is filled in through the window procedure, which gets the object as the creation
  // parameter; null here means that no window was made.
  if (!tray->hwnd_) return nullptr;
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (!tray->add_icon()) return nullptr;
  return tray;
}

// The record names the window, so it is deleted while the window still exists; the icon handle
// goes last.
TrayIcon::~TrayIcon() {
  if (hwnd_) {
    NOTIFYICONDATAW record = icon_record(hwnd_);
    Shell_NotifyIconW(NIM_DELETE, &record);
    DestroyWindow(hwnd_);
  }
  if (icon_) DestroyIcon(icon_);
}

// Also runs when Explorer restarts. It reads tip_ instead of taking an argument, so the last
// tooltip comes back with the icon.
bool TrayIcon::add_icon() {
  NOTIFYICONDATAW record = icon_record(hwnd_);
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = WM_TRAY_CALLBACK;
  record.hIcon = icon_;
  const std::wstring tip = core::to_wide(tip_.empty() ? std::string(core::APP_NAME) : tip_);
  // szTip is a fixed array: _TRUNCATE cuts a longer text to fit, with its terminator, instead of
  // failing.
  wcsncpy_s(record.szTip, tip.c_str(), _TRUNCATE);
  return Shell_NotifyIconW(NIM_ADD, &record) != FALSE;
}

void TrayIcon::set_tip(const std::string& tip) {
  tip_ = tip;
  NOTIFYICONDATAW record = icon_record(hwnd_);
  record.uFlags = NIF_TIP;
  wcsncpy_s(record.szTip, core::to_wide(tip).c_str(), _TRUNCATE);
  Shell_NotifyIconW(NIM_MODIFY, &record);
}

HMENU TrayIcon::build_menu(const std::string& pause_label) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, id::TRAY_OPEN, core::to_wide(appcore::text::TRAY_OPEN).c_str());
  AppendMenuW(menu, MF_STRING, id::TRAY_SYNC, core::to_wide(appcore::text::TRAY_SYNC).c_str());
  AppendMenuW(menu, MF_STRING, id::TRAY_PAUSE, core::to_wide(pause_label).c_str());
  AppendMenuW(menu, MF_STRING, id::TRAY_SETTINGS,
              core::to_wide(appcore::text::SETTINGS_BUTTON).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, id::TRAY_QUIT, core::to_wide(appcore::text::TRAY_QUIT).c_str());
  // FALSE means that the item is given by its command id, not by its position.
  SetMenuDefaultItem(menu, id::TRAY_OPEN, FALSE);
  return menu;
}

void TrayIcon::show_menu() {
  HMENU menu = build_menu(actions_.pause_label ? actions_.pause_label()
                                               : std::string(appcore::text::PAUSE_BUTTON));
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its window is in front.
  SetForegroundWindow(hwnd_);
  // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed, instead of
  // sending WM_COMMAND.
  const int command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                     at.y, 0, hwnd_, nullptr);
  // An empty message makes the window's thread turn once more, without which the next menu may
  // close as soon as it opens.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (command) run(command);
}

void TrayIcon::run(int command) {
  const std::function<void()>* action = nullptr;
  if (command == id::TRAY_OPEN) action = &actions_.open;
  if (command == id::TRAY_SYNC) action = &actions_.sync_now;
  if (command == id::TRAY_PAUSE) action = &actions_.toggle_pause;
  if (command == id::TRAY_SETTINGS) action = &actions_.settings;
  if (command == id::TRAY_QUIT) action = &actions_.quit;
  // The queue gets a copy of the function: the open action ends in WinApp::show_window, which
  // destroys this object and its actions_.
  if (action && *action) queue_.post(*action);
}

LRESULT TrayIcon::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TRAY_CALLBACK) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        run(id::TRAY_OPEN);
        break;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        show_menu();
        break;
    }
    return 0;
  }
  if (msg == WM_COMMAND) {
    run(LOWORD(wp));
    return 0;
  }
  // A failed registration leaves 0, which is also WM_NULL, the message show_menu posts; without
  // the first test that would add the icon again.
  if (taskbar_created_ && msg == taskbar_created_) {
    add_icon();
    return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tavorin::app_win32
