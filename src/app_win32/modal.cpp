// The local event loop of the program's own modal windows.
#include "app_win32/modal.h"

#include <vector>

namespace tavorin::app_win32 {

namespace {

struct Disabled {
  HWND except;
  std::vector<HWND> windows;
};

BOOL CALLBACK disable_window(HWND hwnd, LPARAM lp) {
  auto* disabled = reinterpret_cast<Disabled*>(lp);
  if (hwnd != disabled->except && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    disabled->windows.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

void run_modal(HWND dialog, const std::function<bool()>& done) {
  Disabled disabled{dialog, {}};
  EnumThreadWindows(GetCurrentThreadId(), disable_window, reinterpret_cast<LPARAM>(&disabled));
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  MSG msg;
  while (!done() && IsWindow(dialog)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Enabled before the dialog goes, so that the owner takes the activation back.
  for (HWND hwnd : disabled.windows)
    if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
}

void centre_over(HWND window, HWND owner) {
  RECT area;
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT self;
  GetWindowRect(window, &self);
  const int width = self.right - self.left, height = self.bottom - self.top;
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tavorin::app_win32
