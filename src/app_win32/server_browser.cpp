// The server browser's window.
#include "app_win32/server_browser.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/our_window.h"
#include "app_win32/theme.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Opens a resizable window that shows a server listing once its load replies. open_server_browser
// makes the state, the window and the controls, lays them out, shows the window and only then
// starts the load. The Browser state is bound to the window and read by browser_proc for painting
// and resizing. The reply reaches show_listing only while that state is alive.
constexpr DWORD BROWSER_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

struct Browser {
  UINT dpi = 96;
  std::unique_ptr<Fonts> fonts;
  RECT card{};
  // Held by the window; a load's reply only looks at it through a weak reference.
  std::shared_ptr<HWND> alive;
};

// Places the heading and note from the top and the status line from the bottom; the list gets what
// is left. The list's rectangle is kept in b.card because WM_ERASEBKGND paints it.
void layout(HWND hwnd, Browser& b) {
  RECT client;
  GetClientRect(hwnd, &client);
  auto s = [&b](int px) { return scaled(px, b.dpi); };
  auto label_size = [&](int control_id, HFONT font) {
    return text_size(hwnd, window_text(GetDlgItem(hwnd, control_id)), font);
  };
  int y = s(15);
  const SIZE heading = label_size(id::BROWSER_HEADING, b.fonts->section);
  SetWindowPos(GetDlgItem(hwnd, id::BROWSER_HEADING), nullptr, s(15), y, heading.cx, heading.cy,
               SWP_NOZORDER);
  y += heading.cy + s(5);
  const SIZE note = label_size(id::BROWSER_NOTE, b.fonts->base);
  SetWindowPos(GetDlgItem(hwnd, id::BROWSER_NOTE), nullptr, s(15), y, client.right - s(30), note.cy,
               SWP_NOZORDER);
  y += note.cy + s(10);
  const SIZE status = label_size(id::BROWSER_STATUS, b.fonts->status);
  const int status_top = client.bottom - s(10) - status.cy;
  // The maximum keeps the height from going negative in a low window. Unscaled, with y = 80, a
  // client height of 100 and a status height of 20, status_top is 70 and the bottom would be 60,
  // so it becomes 80 and the list has no height.
  b.card = RECT{s(15), y, client.right - s(15), std::max(y, status_top - s(10))};
  SetWindowPos(GetDlgItem(hwnd, id::BROWSER_LIST), nullptr, b.card.left, b.card.top,
               b.card.right - b.card.left, b.card.bottom - b.card.top, SWP_NOZORDER);
  // As wide as the window allows, not as wide as the present text, since show_listing changes the
  // text without a new layout.
  SetWindowPos(GetDlgItem(hwnd, id::BROWSER_STATUS), nullptr, s(15), status_top,
               client.right - s(30), status.cy, SWP_NOZORDER);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// A failed listing leaves the rows as they are and changes just the status line.
void show_listing(HWND hwnd, const appcore::ServerListing& listing) {
  if (listing.ok) {
    std::vector<std::vector<std::wstring>> cells;
    for (const std::vector<std::string>& row : listing.rows) {
      std::vector<std::wstring>& out = cells.emplace_back();
      for (const std::string& cell : row) out.push_back(core::to_wide(cell));
    }
    set_list_rows(GetDlgItem(hwnd, id::BROWSER_LIST), cells, {});
  }
  SetWindowTextW(GetDlgItem(hwnd, id::BROWSER_STATUS), core::to_wide(listing.status).c_str());
  InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT CALLBACK browser_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* b = static_cast<Browser*>(window_object(hwnd, msg, lp));
  // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE has bound the state.
  if (!b) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->idFrom == static_cast<UINT_PTR>(id::BROWSER_LIST) && hdr->code == NM_CUSTOMDRAW)
        return draw_list(*reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
      break;
    }
    case WM_CTLCOLORSTATIC: {
      const int control_id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      COLORREF text = colour::muted;
      if (control_id == id::BROWSER_HEADING) text = colour::section;
      if (control_id == id::BROWSER_STATUS) text = colour::status;
      return control_colours(wp, text, colour::window);
    }
    case WM_ERASEBKGND:
      // The look's window colour, then the list's card on it.
      look_message(hwnd, msg, wp, lp);
      // Uses the card of the last layout, so layout() invalidates the whole window with erasing
      // whenever it moves the card.
      FillRect(reinterpret_cast<HDC>(wp), &b->card, brush(colour::card));
      return 1;
    case WM_SIZE:
      // A minimised window has no useful client size, so the last layout is kept.
      if (wp != SIZE_MINIMIZED) layout(hwnd, *b);
      return 0;
    case WM_NCDESTROY:
      // The child controls are already destroyed at this message, so none of them still uses the
      // fonts freed here. Dropping `alive` also turns away a later reply.
      delete b;
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND open_server_browser(HWND owner, const ListingLoad& load) {
  if (!register_window_class({SERVER_BROWSER_CLASS, browser_proc, /*icon=*/true})) return nullptr;
  auto* b = new Browser;
  b->dpi = dpi_of(owner);
  b->fonts = std::make_unique<Fonts>(b->dpi);
  const SIZE outer = outer_size(appcore::look::BROWSER_WINDOW.width,
                                appcore::look::BROWSER_WINDOW.height, BROWSER_STYLE, 0, b->dpi);
  // Owned by the main window: always in front of it, gone with it.
  HWND hwnd =
      CreateWindowExW(0, SERVER_BROWSER_CLASS, core::to_wide(appcore::text::BROWSER_TITLE).c_str(),
                      BROWSER_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, owner,
                      nullptr, GetModuleHandleW(nullptr), b);
  if (!hwnd) {
    delete b;
    return nullptr;
  }
  b->alive = std::make_shared<HWND>(hwnd);
  use_dark_title_bar(hwnd);
  make_label(hwnd, id::BROWSER_HEADING, core::to_wide(appcore::text::BROWSER_HEADING),
             b->fonts->section);
  make_label(hwnd, id::BROWSER_NOTE, core::to_wide(appcore::text::BROWSER_NOTE), b->fonts->base);
  make_list_view(hwnd, id::BROWSER_LIST, appcore::look::browser_columns(), b->dpi, b->fonts->base,
                 b->fonts->bold);
  make_label(hwnd, id::BROWSER_STATUS, core::to_wide(appcore::text::LOADING), b->fonts->status);
  // Must follow the creation of the labels, whose text it measures.
  layout(hwnd, *b);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  // The callback holds no pointer to the Browser, only the weak reference. As replies come on the
  // UI thread, the window cannot be destroyed between lock() and the end of show_listing.
  load([alive = std::weak_ptr<HWND>(b->alive)](const appcore::ServerListing& listing) {
    if (std::shared_ptr<HWND> window = alive.lock()) show_listing(*window, listing);
  });
  return hwnd;
}

}  // namespace tavorin::app_win32
