// The settings window.
#include "app_win32/settings_dialog.h"

#include <memory>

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

struct Field {
  int label;
  int edit;
  const char* text;
};
constexpr Field FIELDS[] = {
    {id::SETTINGS_SERVER_LABEL, id::SETTINGS_SERVER, appcore::text::SETTINGS_SERVER},
    {id::SETTINGS_KEY_LABEL, id::SETTINGS_KEY, appcore::text::SETTINGS_KEY},
    {id::SETTINGS_PC_NAME_LABEL, id::SETTINGS_PC_NAME, appcore::text::SETTINGS_PC_NAME},
    {id::SETTINGS_INTERVAL_LABEL, id::SETTINGS_INTERVAL, appcore::text::SETTINGS_INTERVAL},
};

struct Dialog {
  appcore::SettingsForm form;
  bool done = false;
  UINT dpi = 96;
  std::unique_ptr<Fonts> fonts;
  // A connection test may answer after the window has gone: it looks here first.
  std::shared_ptr<HWND> message = std::make_shared<HWND>(nullptr);
};

std::string text_of(HWND hwnd, int control_id) {
  return core::to_utf8(window_text(GetDlgItem(hwnd, control_id)));
}

appcore::SettingsValues typed(HWND hwnd) {
  appcore::SettingsValues v;
  v.server = text_of(hwnd, id::SETTINGS_SERVER);
  v.api_key = text_of(hwnd, id::SETTINGS_KEY);
  v.pc_name = text_of(hwnd, id::SETTINGS_PC_NAME);
  v.sync_interval = text_of(hwnd, id::SETTINGS_INTERVAL);
  return v;
}

void say(HWND label, const std::string& text) {
  if (!label) return;
  SetWindowTextW(label, core::to_wide(text).c_str());
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void layout(HWND hwnd, const Dialog& d) {
  RECT client;
  GetClientRect(hwnd, &client);
  auto s = [&d](int px) { return scaled(px, d.dpi); };
  const int left = s(15), width = client.right - s(30);
  const int line = text_size(hwnd, L"Ag", d.fonts->base).cy;
  int y = s(15);
  for (const Field& f : FIELDS) {
    SetWindowPos(GetDlgItem(hwnd, f.label), nullptr, left, y, width, line, SWP_NOZORDER);
    y += line + s(3);
    SetWindowPos(GetDlgItem(hwnd, f.edit), nullptr, left, y, width, line + s(8), SWP_NOZORDER);
    y += line + s(8) + s(10);
  }
  SetWindowPos(GetDlgItem(hwnd, id::SETTINGS_MESSAGE), nullptr, left, y, width, 2 * line,
               SWP_NOZORDER);
  y += 2 * line + s(10);
  int x = left;
  for (int control_id : {id::SETTINGS_TEST, id::SETTINGS_SAVE, id::SETTINGS_CANCEL}) {
    HWND b = GetDlgItem(hwnd, control_id);
    const SIZE size = button_size(b, d.dpi);
    SetWindowPos(b, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER);
    x += size.cx + s(10);
  }
}

void on_command(HWND hwnd, Dialog& d, int control_id) {
  switch (control_id) {
    case id::SETTINGS_SAVE: {
      const std::string problem = d.form.save(typed(hwnd));
      if (problem.empty()) {
        d.done = true;
      } else {
        say(*d.message, problem);
      }
      return;
    }
    case id::SETTINGS_TEST:
      say(*d.message, appcore::text::SETTINGS_TESTING);
      d.form.test(typed(hwnd),
                  [message = d.message](const std::string& found) { say(*message, found); });
      return;
    case id::SETTINGS_CANCEL:
    case IDCANCEL:
      d.done = true;
      return;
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
      if (HIWORD(wp) == BN_CLICKED) on_command(hwnd, *d, LOWORD(wp));
      return 0;
    case WM_CLOSE:
      d->done = true;
      return 0;
    case WM_DRAWITEM:
      if (draw_button(*reinterpret_cast<DRAWITEMSTRUCT*>(lp))) return TRUE;
      break;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const bool message = GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == id::SETTINGS_MESSAGE;
      SetTextColor(dc, message ? colour::title : colour::text);
      SetBkColor(dc, colour::window);
      return reinterpret_cast<LRESULT>(brush(colour::window));
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, colour::text);
      SetBkColor(dc, colour::card);
      return reinterpret_cast<LRESULT>(brush(colour::card));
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

void make_edit(HWND parent, int control_id, const std::string& text, bool masked, HFONT font) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
  if (masked) style |= ES_PASSWORD;
  HWND edit = CreateWindowExW(0, L"EDIT", core::to_wide(text).c_str(), style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                              GetModuleHandleW(nullptr), nullptr);
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

}  // namespace

void show_settings(HWND owner, const appcore::SettingsForm& form) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dialog_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = SETTINGS_DIALOG_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return;
  Dialog d;
  d.form = form;
  d.dpi = dpi_of(owner);
  d.fonts = std::make_unique<Fonts>(d.dpi);
  const SIZE outer = outer_size(460, 340, STYLE, WS_EX_DLGMODALFRAME, d.dpi);
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, SETTINGS_DIALOG_CLASS,
                              core::to_wide(appcore::text::SETTINGS_TITLE).c_str(), STYLE, 0, 0,
                              outer.cx, outer.cy, owner, nullptr, instance, &d);
  if (!hwnd) return;
  use_dark_title_bar(hwnd);
  const appcore::SettingsValues& v = form.initial;
  const std::string* values[] = {&v.server, &v.api_key, &v.pc_name, &v.sync_interval};
  for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
    make_label(hwnd, FIELDS[i].label, core::to_wide(FIELDS[i].text), d.fonts->base);
    make_edit(hwnd, FIELDS[i].edit, *values[i], FIELDS[i].edit == id::SETTINGS_KEY, d.fonts->base);
  }
  *d.message = make_label(hwnd, id::SETTINGS_MESSAGE, L"", d.fonts->base);
  make_button(hwnd, id::SETTINGS_TEST, core::to_wide(appcore::text::SETTINGS_TEST),
              ButtonStyle::plain, d.fonts->base);
  make_button(hwnd, id::SETTINGS_SAVE, core::to_wide(appcore::text::SETTINGS_SAVE),
              ButtonStyle::accent, d.fonts->bold);
  make_button(hwnd, id::SETTINGS_CANCEL, core::to_wide(appcore::text::SETTINGS_CANCEL),
              ButtonStyle::plain, d.fonts->base);
  layout(hwnd, d);
  centre_over(hwnd, owner);
  run_modal(hwnd, [&d] { return d.done; });
  *d.message = nullptr;
  DestroyWindow(hwnd);
}

}  // namespace tavorin::app_win32
