// Class registration, object binding and the look's common messages of the program's windows.
#include "app_win32/our_window.h"

#include "app_win32/controls.h"
#include "app_win32/theme.h"

namespace tavorin::app_win32 {

// Answers the messages that windows have in common and ties each window handle to its object. The
// object pointer travels through CreateWindowExW into the window's user data, where later messages
// find it again. Colour answers return brushes from the shared cache in theme.cpp, so a window
// procedure must not delete them.
bool register_window_class(const WindowClass& window_class) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  // The size must be set before GetClassInfoExW, which reads it as well as RegisterClassExW.
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(instance, window_class.name, &wc)) return true;
  wc.lpfnWndProc = window_class.proc;
  wc.hInstance = instance;
  if (window_class.cursor) wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  if (window_class.icon) wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = window_class.name;
  return RegisterClassExW(&wc) != 0;
}

void* window_object(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  void* object = reinterpret_cast<void*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Cleared only after the pointer was read, so the caller still gets the object with this last
  // message.
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return object;
}

LRESULT control_colours(WPARAM dc, COLORREF text, COLORREF background) {
  SetTextColor(reinterpret_cast<HDC>(dc), text);
  SetBkColor(reinterpret_cast<HDC>(dc), background);
  return reinterpret_cast<LRESULT>(brush(background));
}

std::optional<LRESULT> look_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DRAWITEM:
      // A button that draw_button does not take ends as no value, which leaves the message to the
      // caller.
      if (draw_button(*reinterpret_cast<DRAWITEMSTRUCT*>(lp))) return TRUE;
      break;
    case WM_CTLCOLOREDIT:
      return control_colours(wp, colour::text, colour::card);
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wp), &client, brush(colour::window));
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace tavorin::app_win32
