// The columns of the program's lists: as wide as their widest text at the list's DPI, never
// narrower than the look's width, and left as the user sized them.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/theme.h"
#include "appcore/look.h"

namespace tavorin::app_win32 {
namespace {

int text_width(HWND hwnd, HFONT font, const std::wstring& text) {
  return static_cast<int>(text_size(hwnd, text, font).cx);
}

int width_of(HWND list, int column) {
  return ListView_GetColumnWidth(list, column);
}

TEST(ListColumns, FitTheirWidestTextAtTheListsDpiUnlessTheUserSizedThem) {
  init_common_controls();
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1600, 600, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(parent, nullptr);
  const std::vector<appcore::look::Column>& look = appcore::look::project_columns();
  const std::vector<std::wstring> short_row = {L"a", L"Sincronizzato", L"1 KB", L"-", L"C:\\a"};
  const std::vector<std::wstring> long_row = {
      L"un progetto dal nome piuttosto lungo", L"Sul server (PC-UFFICIO, PC-CASA, PORTATILE)",
      L"293.0 MB", L"31/12/24 23:59", L"C:\\Users\\me\\progetti\\un progetto dal nome lungo"};
  const std::vector<RowTag> tags = {RowTag::local, RowTag::server};

  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    Fonts fonts(dpi);
    HWND list = make_list_view(parent, 100, look, dpi, fonts.base, fonts.bold);
    SetWindowPos(list, nullptr, 0, 0, scaled(1400, dpi), scaled(300, dpi), SWP_NOZORDER);
    const int pad = 2 * scaled(6, dpi);

    set_list_rows(list, {short_row, long_row}, tags);
    const int last = static_cast<int>(look.size()) - 1;
    for (int c = 0; c < last; ++c) {
      const auto i = static_cast<std::size_t>(c);
      const int widest = std::max(text_width(list, fonts.base, short_row[i]),
                                  text_width(list, fonts.base, long_row[i]));
      EXPECT_GE(width_of(list, c), widest + pad) << look[i].heading;
      EXPECT_GE(width_of(list, c), scaled(look[i].width, dpi)) << look[i].heading;
    }
    // The long texts are wider than the look's widths: those columns grew.
    EXPECT_GT(width_of(list, 0), scaled(look[0].width, dpi));
    EXPECT_GT(width_of(list, 1), scaled(look[1].width, dpi));

    // Short texts again: back to the look's widths.
    set_list_rows(list, {short_row}, {RowTag::local});
    for (int c = 0; c < last; ++c)
      EXPECT_EQ(width_of(list, c), scaled(look[static_cast<std::size_t>(c)].width, dpi)) << c;

    // The user drags "Stato" narrower: the next list leaves it so, even with longer texts, and
    // a change of DPI keeps its size in look pixels.
    NMHEADERW drag{};
    drag.hdr.hwndFrom = ListView_GetHeader(list);
    drag.hdr.code = HDN_BEGINTRACKW;
    drag.iItem = 1;
    SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&drag));
    ListView_SetColumnWidth(list, 1, scaled(100, dpi));
    set_list_rows(list, {short_row, long_row}, tags);
    EXPECT_EQ(width_of(list, 1), scaled(100, dpi));
    EXPECT_GT(width_of(list, 0), scaled(look[0].width, dpi));  // the others still fit
    Fonts larger(dpi * 2);
    rescale_list_view(list, dpi * 2, larger.base, larger.bold);
    EXPECT_EQ(width_of(list, 1), scaled(100, dpi * 2));
    EXPECT_GE(width_of(list, 0), text_width(list, larger.base, long_row[0]) + 2 * pad);
    DestroyWindow(list);
  }
  DestroyWindow(parent);
}

}  // namespace
}  // namespace tavorin::app_win32
