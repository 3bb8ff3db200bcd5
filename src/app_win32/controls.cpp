// Labels, buttons and list views in the program's look.
#include "app_win32/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <set>

#include "app_win32/dpi.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

constexpr UINT_PTR BUTTON_SUBCLASS = 1;
constexpr UINT_PTR LIST_SUBCLASS = 2;
// Space left and right of a cell's or heading's text, in look pixels.
constexpr int CELL_PAD = 6;

struct ButtonState {
  ButtonStyle style;
  bool hover = false;
};

struct ListState {
  std::vector<appcore::look::Column> columns;
  std::vector<bool> dragged;  // columns the user has sized by hand: fitting leaves them be
  HFONT row_font = nullptr;
  HFONT heading_font = nullptr;
  HIMAGELIST row_height = nullptr;
  UINT dpi = 96;
};

// A control's state, found again from its handle (the subclass's own data is not readable from
// outside its procedure on every version of the common controls).
constexpr const wchar_t* STATE_PROPERTY = L"TavorinControlState";

template <typename T>
void attach_state(HWND hwnd, SUBCLASSPROC proc, UINT_PTR subclass, T* state) {
  SetPropW(hwnd, STATE_PROPERTY, state);
  SetWindowSubclass(hwnd, proc, subclass, reinterpret_cast<DWORD_PTR>(state));
}

ButtonState* button_state(HWND button) {
  return static_cast<ButtonState*>(GetPropW(button, STATE_PROPERTY));
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* state = reinterpret_cast<ButtonState*>(data);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!state->hover) {
        state->hover = true;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      state->hover = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, button_proc, BUTTON_SUBCLASS);
      RemovePropW(hwnd, STATE_PROPERTY);
      delete state;
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

ListState* list_state(HWND list) {
  return static_cast<ListState*>(GetPropW(list, STATE_PROPERTY));
}

// The headings are drawn here: the header sends its custom draw to the list view, its parent.
LRESULT draw_heading(NMCUSTOMDRAW& draw, const ListState& state) {
  switch (draw.dwDrawStage) {
    case CDDS_PREPAINT: {
      RECT all;
      GetClientRect(draw.hdr.hwndFrom, &all);
      FillRect(draw.hdc, &all, brush(colour::heading));
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPREPAINT: {
      RECT cell = draw.rc;
      FillRect(draw.hdc, &cell, brush(colour::heading));
      RECT line{cell.right - 1, cell.top, cell.right, cell.bottom};
      FillRect(draw.hdc, &line, brush(colour::card));
      wchar_t text[256] = L"";
      HDITEMW item{};
      item.mask = HDI_TEXT;
      item.pszText = text;
      item.cchTextMax = 256;
      Header_GetItem(draw.hdr.hwndFrom, static_cast<int>(draw.dwItemSpec), &item);
      const int pad = scaled(CELL_PAD, state.dpi);
      cell.left += pad;
      cell.right -= pad;
      HGDIOBJ old = SelectObject(draw.hdc, state.heading_font);
      SetBkMode(draw.hdc, TRANSPARENT);
      SetTextColor(draw.hdc, colour::text);
      DrawTextW(draw.hdc, text, -1, &cell,
                DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
      SelectObject(draw.hdc, old);
      return CDRF_SKIPDEFAULT;
    }
    case CDDS_POSTPAINT: {
      // The part right of the last heading, which some header versions paint themselves.
      const int count = Header_GetItemCount(draw.hdr.hwndFrom);
      RECT last{};
      if (count > 0) Header_GetItemRect(draw.hdr.hwndFrom, count - 1, &last);
      RECT all;
      GetClientRect(draw.hdr.hwndFrom, &all);
      all.left = last.right;
      if (all.left < all.right) FillRect(draw.hdc, &all, brush(colour::heading));
      return CDRF_DODEFAULT;
    }
  }
  return CDRF_DODEFAULT;
}

// The width column `c` needs to show its heading and every cell whole, at the list's DPI.
int content_width(HWND list, const ListState& state, int c) {
  HDC dc = GetDC(list);
  auto extent = [dc](const std::wstring& text) {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  HGDIOBJ old = SelectObject(dc, state.heading_font);
  int widest = extent(core::to_wide(state.columns[static_cast<std::size_t>(c)].heading));
  SelectObject(dc, state.row_font);
  const int rows = ListView_GetItemCount(list);
  for (int r = 0; r < rows; ++r) widest = std::max(widest, extent(list_cell(list, r, c)));
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // The text is drawn inside the padding and cut with "..." where it does not fit.
  return widest + 2 * scaled(CELL_PAD, state.dpi) + 1;
}

void fit_last_column(HWND list, const ListState& state);

// Every column but the last is as wide as its look width or as its widest text, whichever is
// more, unless the user has sized it; the last one takes what is left.
void fit_columns_to_content(HWND list, const ListState& state) {
  const int last = static_cast<int>(state.columns.size()) - 1;
  for (int c = 0; c < last; ++c) {
    if (state.dragged[static_cast<std::size_t>(c)]) continue;
    const int wanted = std::max(scaled(state.columns[static_cast<std::size_t>(c)].width, state.dpi),
                                content_width(list, state, c));
    if (ListView_GetColumnWidth(list, c) != wanted) ListView_SetColumnWidth(list, c, wanted);
  }
  fit_last_column(list, state);
}

void fit_last_column(HWND list, const ListState& state) {
  if (state.columns.empty()) return;
  const int last = static_cast<int>(state.columns.size()) - 1;
  RECT client;
  GetClientRect(list, &client);
  int others = 0;
  for (int c = 0; c < last; ++c) others += ListView_GetColumnWidth(list, c);
  const int wanted =
      std::max<int>(scaled(state.columns.back().min_width, state.dpi), client.right - others);
  if (ListView_GetColumnWidth(list, last) != wanted) ListView_SetColumnWidth(list, last, wanted);
}

LRESULT CALLBACK list_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* state = reinterpret_cast<ListState*>(data);
  switch (msg) {
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->hwndFrom != ListView_GetHeader(hwnd)) break;
      if (hdr->code == NM_CUSTOMDRAW)
        return draw_heading(*reinterpret_cast<NMCUSTOMDRAW*>(lp), *state);
      if (hdr->code == HDN_BEGINTRACKW || hdr->code == HDN_DIVIDERDBLCLICKW) {
        const auto column = static_cast<std::size_t>(reinterpret_cast<NMHEADERW*>(lp)->iItem);
        if (column < state->dragged.size()) state->dragged[column] = true;
      }
      if (hdr->code == HDN_ITEMCHANGINGW) {
        auto* change = reinterpret_cast<NMHEADERW*>(lp);
        const auto column = static_cast<std::size_t>(change->iItem);
        if (change->pitem && (change->pitem->mask & HDI_WIDTH) && column < state->columns.size()) {
          const int min = scaled(state->columns[column].min_width, state->dpi);
          if (change->pitem->cxy < min) change->pitem->cxy = min;
        }
      }
      break;
    }
    case WM_SIZE: {
      // The last column takes the width the others leave, so that no horizontal scroll bar
      // shows while every column has room.
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      fit_last_column(hwnd, *state);
      return result;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, list_proc, LIST_SUBCLASS);
      RemovePropW(hwnd, STATE_PROPERTY);
      if (state->row_height) ImageList_Destroy(state->row_height);
      delete state;
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

void apply_list_scale(HWND list, ListState& state) {
  SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(state.row_font), TRUE);
  SendMessageW(ListView_GetHeader(list), WM_SETFONT, reinterpret_cast<WPARAM>(state.heading_font),
               TRUE);
  // A list view's rows are as high as its small images: an empty image list of that height
  // gives every row its 30 pixels (the control adds one of its own).
  HIMAGELIST old = state.row_height;
  state.row_height = ImageList_Create(1, scaled(30, state.dpi) - 1, ILC_COLOR32, 1, 1);
  ListView_SetImageList(list, state.row_height, LVSIL_SMALL);
  if (old) ImageList_Destroy(old);
  for (std::size_t i = 0; i < state.columns.size(); ++i)
    if (!state.dragged[i])
      ListView_SetColumnWidth(list, static_cast<int>(i), scaled(state.columns[i].width, state.dpi));
  fit_columns_to_content(list, state);
}

}  // namespace

void init_common_controls() {
  INITCOMMONCONTROLSEX init{sizeof init,
                            ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&init);
}

HWND make_label(HWND parent, int id, const std::wstring& text, HFONT font) {
  HWND label = CreateWindowExW(0, L"STATIC", text.c_str(),
                               WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 0,
                               0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return label;
}

HWND make_button(HWND parent, int id, const std::wstring& text, ButtonStyle style, HFONT font) {
  HWND button =
      CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                      0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                      GetModuleHandleW(nullptr), nullptr);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  attach_state(button, button_proc, BUTTON_SUBCLASS, new ButtonState{style});
  return button;
}

bool draw_button(const DRAWITEMSTRUCT& item) {
  if (item.CtlType != ODT_BUTTON) return false;
  const ButtonState* state = button_state(item.hwndItem);
  if (!state) return false;
  const ButtonColours colours = button_colours(state->style);
  const bool pressed = item.itemState & ODS_SELECTED;
  RECT r = item.rcItem;
  FillRect(item.hDC, &r, brush(state->hover || pressed ? colours.hover : colours.background));
  if (state->style == ButtonStyle::plain) FrameRect(item.hDC, &r, brush(colour::plain_border));
  const std::wstring text = window_text(item.hwndItem);
  HGDIOBJ old = SelectObject(
      item.hDC, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, colours.text);
  if (pressed) OffsetRect(&r, 1, 1);
  DrawTextW(item.hDC, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
  SelectObject(item.hDC, old);
  if (item.itemState & ODS_FOCUS && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(item.hDC, &focus);
  }
  return true;
}

SIZE text_size(HWND hwnd, const std::wstring& text, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  size.cy = std::max<LONG>(size.cy, metrics.tmHeight);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}

SIZE button_size(HWND button, UINT dpi) {
  SIZE text = text_size(button, window_text(button),
                        reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
  return SIZE{text.cx + scaled(22, dpi), text.cy + scaled(12, dpi)};
}

COLORREF row_colour(RowTag tag) {
  return gdi(appcore::look::row_colour(tag));
}

HWND make_list_view(HWND parent, int id, const std::vector<appcore::look::Column>& columns,
                    UINT dpi, HFONT row_font, HFONT heading_font) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  ListView_SetBkColor(list, colour::card);
  ListView_SetTextBkColor(list, colour::card);
  ListView_SetTextColor(list, colour::text);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::wstring heading = core::to_wide(columns[i].heading);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = heading.data();
    column.cx = scaled(columns[i].width, dpi);
    column.iSubItem = static_cast<int>(i);
    ListView_InsertColumn(list, static_cast<int>(i), &column);
  }
  auto* state = new ListState{
      columns, std::vector<bool>(columns.size(), false), row_font, heading_font, nullptr, dpi};
  attach_state(list, list_proc, LIST_SUBCLASS, state);
  apply_list_scale(list, *state);
  return list;
}

void rescale_list_view(HWND list, UINT dpi, HFONT row_font, HFONT heading_font) {
  ListState* state = list_state(list);
  if (!state) return;
  // A column the user has sized keeps its size in look pixels.
  for (std::size_t i = 0; i < state->columns.size(); ++i)
    if (state->dragged[i]) {
      const int c = static_cast<int>(i);
      ListView_SetColumnWidth(list, c,
                              MulDiv(ListView_GetColumnWidth(list, c), static_cast<int>(dpi),
                                     static_cast<int>(state->dpi)));
    }
  state->dpi = dpi;
  state->row_font = row_font;
  state->heading_font = heading_font;
  apply_list_scale(list, *state);
}

LRESULT draw_list(NMLVCUSTOMDRAW& draw) {
  HWND list = draw.nmcd.hdr.hwndFrom;
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      // The whole row is drawn here, so that a selected row takes the look's colour rather
      // than the system's highlight.
      const int row = static_cast<int>(draw.nmcd.dwItemSpec);
      const bool selected = ListView_GetItemState(list, row, LVIS_SELECTED) & LVIS_SELECTED;
      RECT bounds;
      if (!ListView_GetItemRect(list, row, &bounds, LVIR_BOUNDS)) return CDRF_DODEFAULT;
      HDC dc = draw.nmcd.hdc;
      FillRect(dc, &bounds, brush(selected ? colour::selected_row : colour::card));
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, row_colour(static_cast<RowTag>(draw.nmcd.lItemlParam)));
      const ListState* state = list_state(list);
      const int pad = scaled(CELL_PAD, state ? state->dpi : 96);
      const int columns = Header_GetItemCount(ListView_GetHeader(list));
      for (int c = 0; c < columns; ++c) {
        RECT cell;
        if (!ListView_GetSubItemRect(list, row, c, c == 0 ? LVIR_LABEL : LVIR_BOUNDS, &cell))
          continue;
        if (c == 0) cell.left = bounds.left;
        cell.left += pad;
        cell.right -= pad;
        const std::wstring text = list_cell(list, row, c);
        DrawTextW(dc, text.c_str(), -1, &cell,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
      }
      SelectObject(dc, old);
      return CDRF_SKIPDEFAULT;
    }
  }
  return CDRF_DODEFAULT;
}

void set_list_rows(HWND list, const std::vector<std::vector<std::wstring>>& cells,
                   const std::vector<RowTag>& tags) {
  // The rows are made anew at every pass of the auto-sync: the selection (and the focus) stays
  // with the rows of the same first cell, the project's name.
  std::set<std::wstring> selected;
  for (int row : selected_rows(list)) selected.insert(list_cell(list, row, 0));
  const int focused_row = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
  const std::wstring focused = focused_row >= 0 ? list_cell(list, focused_row, 0) : L"";
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(r);
    item.pszText = const_cast<wchar_t*>(cells[r].empty() ? L"" : cells[r][0].c_str());
    item.lParam = static_cast<LPARAM>(r < tags.size() ? tags[r] : RowTag::plain);
    const int at = ListView_InsertItem(list, &item);
    for (std::size_t c = 1; c < cells[r].size(); ++c)
      ListView_SetItemText(list, at, static_cast<int>(c),
                           const_cast<wchar_t*>(cells[r][c].c_str()));
    const std::wstring& name = cells[r].empty() ? L"" : cells[r][0];
    UINT state = selected.contains(name) ? LVIS_SELECTED : 0;
    if (!focused.empty() && name == focused) state |= LVIS_FOCUSED;
    if (state) ListView_SetItemState(list, at, state, LVIS_SELECTED | LVIS_FOCUSED);
  }
  if (ListState* state = list_state(list)) fit_columns_to_content(list, *state);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

std::wstring list_cell(HWND list, int row, int column) {
  std::wstring text(260, L'\0');
  for (;;) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto n = static_cast<std::size_t>(SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    if (n + 1 < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::vector<int> selected_rows(HWND list) {
  std::vector<int> rows;
  for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(list, i, LVNI_SELECTED))
    rows.push_back(i);
  return rows;
}

std::wstring window_text(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

void say(HWND label, const std::string& text) {
  if (!label) return;
  SetWindowTextW(label, core::to_wide(text).c_str());
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

}  // namespace tavorin::app_win32
