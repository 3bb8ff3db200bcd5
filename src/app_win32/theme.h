// The flat dark look of the Windows front end: its colours, and its fonts at a given DPI.
#pragma once

#include <windows.h>

namespace tavorin::app_win32 {

namespace colour {
inline constexpr COLORREF window = RGB(0x1a, 0x1a, 0x2e);
inline constexpr COLORREF card = RGB(0x16, 0x21, 0x3e);
inline constexpr COLORREF text = RGB(0xe0, 0xe0, 0xe0);
inline constexpr COLORREF title = RGB(0x64, 0xb5, 0xf6);
inline constexpr COLORREF section = RGB(0x81, 0xc7, 0x84);
inline constexpr COLORREF status = RGB(0xaa, 0xaa, 0xaa);
inline constexpr COLORREF muted = RGB(0x88, 0x88, 0x88);
inline constexpr COLORREF placeholder = RGB(0x66, 0x66, 0x66);
inline constexpr COLORREF caret = RGB(0x64, 0xb5, 0xf6);
inline constexpr COLORREF selected_row = RGB(0x15, 0x65, 0xc0);
inline constexpr COLORREF heading = RGB(0x0f, 0x34, 0x60);
inline constexpr COLORREF row_local = RGB(0x81, 0xc7, 0x84);
inline constexpr COLORREF row_server = RGB(0xff, 0xb7, 0x4d);
inline constexpr COLORREF row_imported = RGB(0x64, 0xb5, 0xf6);
inline constexpr COLORREF row_error = RGB(0xef, 0x53, 0x50);  // a project whose last sync failed
inline constexpr COLORREF plain_border = RGB(0x2a, 0x2a, 0x4a);
}  // namespace colour

// The button looks: text, background, and background while the pointer is over it.
enum class ButtonStyle { plain, accent, green, toggle, small };
struct ButtonColours {
  COLORREF text;
  COLORREF background;
  COLORREF hover;
};
ButtonColours button_colours(ButtonStyle style);

// The fonts of the look, "Segoe UI" at the given points, made for one DPI. Owns its handles.
class Fonts {
 public:
  explicit Fonts(UINT dpi);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  HFONT base = nullptr;     // 10: every control unless said otherwise
  HFONT title = nullptr;    // 14 bold
  HFONT section = nullptr;  // 11 bold
  HFONT status = nullptr;   // 9: the status line, "Small" buttons
  HFONT bold = nullptr;     // 10 bold: "Accent" buttons, the list's headings

  HFONT for_button(ButtonStyle style) const;
};

// One solid brush per colour for the life of the process (the look has a handful).
HBRUSH brush(COLORREF c);

}  // namespace tavorin::app_win32
