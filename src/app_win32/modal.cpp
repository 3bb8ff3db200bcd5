// The frame, the messages and the local event loop of the program's own modal windows.
#include "app_win32/modal.h"

#include <vector>

#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/our_window.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Used both to compute the outer size and to create the window; if the two differed, the client
// area would not get the size asked for.
constexpr DWORD MODAL_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD MODAL_EX_STYLE = WS_EX_DLGMODALFRAME;

// Remembers which windows this run disabled, so that only those are enabled again: one already
// disabled, by an outer dialog for instance, stays so.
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
  // TRUE keeps the enumeration going to the thread's next window.
  return TRUE;
}

// Centred over `owner`, or over the screen's work area when the owner is hidden or missing.
void centre_over(HWND window, HWND owner) {
  RECT area;
  // A minimised owner counts as hidden, because its rectangle is not where the user last saw it.
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT self;
  GetWindowRect(window, &self);
  const int width = self.right - self.left, height = self.bottom - self.top;
  // For an owner from x = 100 to 1100 and a window 480 wide, the left edge is 100 + (1000 - 480) /
  // 2 = 360.
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// `fonts_` is built from `dpi_`, which must therefore stay declared before it.
ModalWindow::ModalWindow(HWND owner)
    : owner_(owner), dpi_(dpi_of(owner)), fonts_(std::make_unique<Fonts>(dpi_)) {}

bool ModalWindow::run(const wchar_t* class_name, const std::wstring& title, int width, int height) {
  if (!register_window_class({class_name, window_proc})) return false;
  const SIZE outer = outer_size(width, height, MODAL_STYLE, MODAL_EX_STYLE, dpi_);
  hwnd_ = CreateWindowExW(MODAL_EX_STYLE, class_name, title.c_str(), MODAL_STYLE, 0, 0, outer.cx,
                          outer.cy, owner_, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  use_dark_title_bar(hwnd_);
  // Needs `hwnd_` as the parent of the controls, and comes before the centring because a dialog
  // may resize itself here, as the options window does.
  build();
  centre_over(hwnd_, owner_);

  Disabled disabled{hwnd_, {}};
  EnumThreadWindows(GetCurrentThreadId(), disable_window, reinterpret_cast<LPARAM>(&disabled));
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  // Read after build(), which is where a dialog sets `default_button_`.
  if (HWND button = default_button_ ? GetDlgItem(hwnd_, default_button_) : nullptr)
    SetFocus(button);
  MSG msg;
  while (!done_ && IsWindow(hwnd_)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // GetMessageW has already taken the WM_QUIT off the queue, so it is posted again with its
      // exit code; otherwise the main loop would never see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // An error (-1) ends the loop too, but still passes through the enabling and destroying below.
    if (got < 0) break;
    // Handles Tab, the arrows, Enter and Esc; a message it has processed must not be dispatched a
    // second time.
    if (IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Enabled before the dialog goes, so that the owner takes the activation back.
  for (HWND hwnd : disabled.windows)
    if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  // Says only that the window was made and run, not what the user chose: the derived class keeps
  // that itself.
  return true;
}

HWND ModalWindow::add_button(int control_id, const char* text, ButtonStyle style) {
  return make_button(hwnd_, control_id, core::to_wide(text), style, fonts_->for_button(style));
}

LRESULT CALLBACK ModalWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<ModalWindow*>(window_object(hwnd, msg, lp));
  // Messages that come while no object is attached to the window get the default handling.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      // Enter, through the dialog manager: IDOK when no button answers for it.
      if (LOWORD(wp) == IDOK && self->default_button_) {
        self->command(self->default_button_);
      } else if (HIWORD(wp) == BN_CLICKED) {
        // Esc arrives here as IDCANCEL. So does a click on a label with SS_NOTIFY, under the
        // label's id, since STN_CLICKED and BN_CLICKED are both 0.
        self->command(LOWORD(wp));
      }
      return 0;
    case DM_GETDEFID:
      // The flag in the high word tells the dialog manager that the low word holds a valid id; a
      // plain 0 means there is none.
      if (self->default_button_) return MAKELRESULT(self->default_button_, DC_HASDEFID);
      return 0;
    case WM_CLOSE:
      // Destroys nothing itself: the window closes when the dialog's command() sets `done_`, the
      // same path as Esc.
      self->command(IDCANCEL);
      return 0;
    case WM_NOTIFY:
      if (std::optional<LRESULT> answer = self->notify(*reinterpret_cast<NMHDR*>(lp))) {
        return *answer;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return control_colours(wp, self->label_colour(GetDlgCtrlID(reinterpret_cast<HWND>(lp))),
                             colour::window);
  }
  if (std::optional<LRESULT> answer = look_message(hwnd, msg, wp, lp)) return *answer;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tavorin::app_win32
