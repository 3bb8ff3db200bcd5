// What every top-level window of ours shares: its class, registered once per process; the object
// it was made for, bound to it; and the look's answers to the colour and drawing messages that
// its controls send it.
#pragma once

#include <windows.h>

#include <optional>

namespace tavorin::app_win32 {

struct WindowClass {
  const wchar_t* name;
  WNDPROC proc;
  bool icon = false;   // the program's icon (resource 1) in the title bar and the task bar
  bool cursor = true;  // the arrow; false for a window that is never shown
};
// Registers the class unless this process has already; false when it cannot be registered.
bool register_window_class(const WindowClass& window_class);

// The object a window was made for, the creation parameter of CreateWindowExW: bound on
// WM_NCCREATE, handed out up to and with WM_NCDESTROY, then forgotten. Null before WM_NCCREATE
// and for a window made without one.
void* window_object(HWND hwnd, UINT msg, LPARAM lp);

// The window procedure of a class T whose object owns one window: T keeps its window in
// `hwnd_` (set on WM_NCCREATE, null once destroyed) and answers every message from WM_NCCREATE
// up to, not with, WM_NCDESTROY in `LRESULT handle(UINT, WPARAM, LPARAM)`.
template <class T>
LRESULT CALLBACK object_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<T*>(window_object(hwnd, msg, lp));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCCREATE) self->hwnd_ = hwnd;
  if (msg == WM_NCDESTROY) {
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

// The answer to WM_CTLCOLORSTATIC or WM_CTLCOLOREDIT: `text` on `background` in the device
// context `dc` (the message's wParam), and the background's brush.
LRESULT control_colours(WPARAM dc, COLORREF text, COLORREF background);

// The look's answer to the messages that need nothing of the window's own: WM_DRAWITEM for the
// owner-drawn buttons, WM_CTLCOLOREDIT (text on the card colour), WM_ERASEBKGND (the client
// area in the window colour). No value for any other message.
std::optional<LRESULT> look_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace tavorin::app_win32
