// The common controls in the program's look: labels, owner-drawn buttons that light up under
// the pointer, and report list views with 30-pixel rows, coloured rows and dark headings, all
// drawn by custom draw where the controls take no colours.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "app_win32/theme.h"
#include "appcore/front_end.h"

namespace tavorin::app_win32 {

// Registers the common controls of version 6 (list views, headers). Once per process.
void init_common_controls();

HWND make_label(HWND parent, int id, const std::wstring& text, HFONT font);

// An owner-drawn push button; its parent hands WM_DRAWITEM to draw_button.
HWND make_button(HWND parent, int id, const std::wstring& text, ButtonStyle style, HFONT font);
// Draws a button made by make_button; false for any other control.
bool draw_button(const DRAWITEMSTRUCT& item);
// The size the button's text asks for, padding included, at `dpi`.
SIZE button_size(HWND button, UINT dpi);

// A text's extent in `font`.
SIZE text_size(HWND hwnd, const std::wstring& text, HFONT font);

// The colour of a list row's text, chosen by the core's tag stored as the row's number.
using appcore::RowTag;
COLORREF row_colour(RowTag tag);

// A report list view with column headings only, several rows selectable, in the list look.
// Each column but the last is as wide as its look width or its widest text at the list's DPI,
// whichever is more, until the user sizes it by hand (never narrower than its minimum); the
// last takes the width left. Its parent hands NM_CUSTOMDRAW from it to draw_list.
HWND make_list_view(HWND parent, int id, const std::vector<appcore::look::Column>& columns,
                    UINT dpi, HFONT row_font, HFONT heading_font);
// After a DPI change: the fonts, row height and column widths for `dpi`; a column the user has
// sized keeps its size in look pixels.
void rescale_list_view(HWND list, UINT dpi, HFONT row_font, HFONT heading_font);
// The custom draw of a list view made by make_list_view.
LRESULT draw_list(NMLVCUSTOMDRAW& draw);

// Replaces every row; `cells` holds one text per column. The rows selected (and the focused one)
// before stay so by their first cell; the columns fit the new texts.
void set_list_rows(HWND list, const std::vector<std::vector<std::wstring>>& cells,
                   const std::vector<RowTag>& tags);
// The text of one cell.
std::wstring list_cell(HWND list, int row, int column);
// The rows selected, in row order.
std::vector<int> selected_rows(HWND list);

// A window's text.
std::wstring window_text(HWND hwnd);

// Puts `text` in a label and repaints it at once, not at the next paint; nothing for no label.
void say(HWND label, const std::string& text);

}  // namespace tavorin::app_win32
