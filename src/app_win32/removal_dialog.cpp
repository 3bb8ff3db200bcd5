// The removal dialog's window.
#include "app_win32/removal_dialog.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/modal.h"
#include "app_win32/theme.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

constexpr DWORD STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

struct Dialog {
  bool local = false;
  std::optional<appcore::RemovalChoice> choice;
  UINT dpi = 96;
  std::unique_ptr<Fonts> fonts;
};

void layout(HWND hwnd, const Dialog& d) {
  RECT client;
  GetClientRect(hwnd, &client);
  auto s = [&d](int px) { return scaled(px, d.dpi); };
  auto centred = [&](int control_id, HFONT font, int y) {
    HWND label = GetDlgItem(hwnd, control_id);
    const SIZE size = text_size(hwnd, window_text(label), font);
    SetWindowPos(label, nullptr, (client.right - size.cx) / 2, y, size.cx, size.cy, SWP_NOZORDER);
    return size.cy;
  };
  int y = s(20);
  y += centred(id::REMOVAL_QUESTION, d.fonts->section, y) + s(5);
  y += centred(id::REMOVAL_NOTE, d.fonts->base, y) + s(20);
  std::vector<HWND> buttons;
  for (int control_id : {id::REMOVAL_LIST_ONLY, id::REMOVAL_ALSO_SERVER, id::REMOVAL_CANCEL})
    if (HWND b = GetDlgItem(hwnd, control_id)) buttons.push_back(b);
  int total = 0, height = 0;
  for (HWND b : buttons) {
    const SIZE size = button_size(b, d.dpi);
    total += size.cx + s(10);
    height = std::max<int>(height, size.cy);
  }
  int x = (client.right - total) / 2 + s(5);
  for (HWND b : buttons) {
    const SIZE size = button_size(b, d.dpi);
    SetWindowPos(b, nullptr, x, y, size.cx, height, SWP_NOZORDER);
    x += size.cx + s(10);
  }
}

LRESULT CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!d) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case id::REMOVAL_LIST_ONLY:
          d->choice = appcore::RemovalChoice::list_only;
          return 0;
        case id::REMOVAL_ALSO_SERVER:
          d->choice = appcore::RemovalChoice::also_server;
          return 0;
        case id::REMOVAL_CANCEL:
        case IDCANCEL:
          d->choice = appcore::RemovalChoice::cancel;
          return 0;
      }
      return 0;
    case WM_CLOSE:
      d->choice = appcore::RemovalChoice::cancel;
      return 0;
    case WM_DRAWITEM:
      if (draw_button(*reinterpret_cast<DRAWITEMSTRUCT*>(lp))) return TRUE;
      break;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const bool question = GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == id::REMOVAL_QUESTION;
      SetTextColor(dc, question ? colour::section : colour::muted);
      SetBkColor(dc, colour::window);
      return reinterpret_cast<LRESULT>(brush(colour::window));
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wp), &client, brush(colour::window));
      return 1;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

appcore::RemovalChoice ask_removal(HWND owner, const std::string& name, bool local) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dialog_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = REMOVAL_DIALOG_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return appcore::RemovalChoice::cancel;
  Dialog d;
  d.local = local;
  d.dpi = dpi_of(owner);
  d.fonts = std::make_unique<Fonts>(d.dpi);
  const SIZE outer = outer_size(420, 200, STYLE, WS_EX_DLGMODALFRAME, d.dpi);
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, REMOVAL_DIALOG_CLASS,
                              core::to_wide(appcore::text::removal_title(name)).c_str(), STYLE, 0,
                              0, outer.cx, outer.cy, owner, nullptr, instance, &d);
  if (!hwnd) return appcore::RemovalChoice::cancel;
  use_dark_title_bar(hwnd);
  make_label(hwnd, id::REMOVAL_QUESTION, core::to_wide(appcore::text::removal_question(name)),
             d.fonts->section);
  make_label(hwnd, id::REMOVAL_NOTE, core::to_wide(appcore::text::REMOVAL_NOTE), d.fonts->base);
  if (local)
    make_button(hwnd, id::REMOVAL_LIST_ONLY, core::to_wide(appcore::text::REMOVAL_LIST_ONLY),
                ButtonStyle::plain, d.fonts->base);
  make_button(hwnd, id::REMOVAL_ALSO_SERVER, core::to_wide(appcore::text::REMOVAL_ALSO_SERVER),
              ButtonStyle::accent, d.fonts->bold);
  make_button(hwnd, id::REMOVAL_CANCEL, core::to_wide(appcore::text::REMOVAL_CANCEL),
              ButtonStyle::plain, d.fonts->base);
  layout(hwnd, d);
  centre_over(hwnd, owner);
  run_modal(hwnd, [&d] { return d.choice.has_value(); });
  DestroyWindow(hwnd);
  return d.choice.value_or(appcore::RemovalChoice::cancel);
}

}  // namespace tavorin::app_win32
