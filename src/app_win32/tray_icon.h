// The icon in the notification area that stands for the hidden main window, with its menu
// "Apri Tavorin" (the default, also a left click), "Sync ora" and "Esci".
//
// The icon lives on the UI thread, in a hidden window of its own: the notification area sends
// its clicks there as messages, so no thread of its own is needed. Its menu actions are handed
// to the UI queue, so they run after the click's message has been handled, never inside it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app_win32/ui_queue.h"

namespace tavorin::app_win32 {

struct TrayActions {
  std::function<void()> open;                // "Apri Tavorin"
  std::function<void()> sync_now;            // "Sync ora"
  std::function<void()> settings;            // "Impostazioni"
  std::function<void()> quit;                // "Esci"
  std::function<void()> toggle_pause;        // "Pausa" / "Riprendi"
  std::function<std::string()> pause_label;  // which of the two the menu shows
};

class TrayIcon {
 public:
  static constexpr const wchar_t* CLASS_NAME = L"TavorinTrayWindow";
  // The identity of the icon in the notification area (the balloons use another).
  static constexpr UINT ICON_ID = 1;
  // The message through which the notification area reports clicks on the icon.
  static constexpr UINT WM_TRAY_CALLBACK = WM_APP + 2;

  // Draws the picture and places the icon. No value when the notification area or the picture
  // is not available. UI thread.
  static std::unique_ptr<TrayIcon> start(TrayActions actions, UiQueue& queue);
  // Removes the icon from the notification area.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The window that receives the icon's clicks and its menu's commands.
  HWND hwnd() const { return hwnd_; }
  // Replaces the icon's tooltip (UTF-8).
  void set_tip(const std::string& tip);

  // The menu, with its default item marked, its pause item reading `pause_label`. The caller
  // destroys it.
  static HMENU build_menu(const std::string& pause_label);

 private:
  TrayIcon(TrayActions actions, UiQueue& queue) : actions_(std::move(actions)), queue_(queue) {}
  template <class T>
  friend LRESULT CALLBACK object_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool add_icon();
  void run(int command);
  void show_menu();

  TrayActions actions_;
  UiQueue& queue_;
  HWND hwnd_ = nullptr;
  std::string tip_;  // "" until set_tip: the program's name
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
};

}  // namespace tavorin::app_win32
