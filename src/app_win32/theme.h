// The flat dark look of the Windows front end: its colours, and its fonts at a given DPI.
#pragma once

#include <windows.h>

#include "appcore/look.h"

namespace tavorin::app_win32 {

// A colour of the theme (appcore/look.h) as GDI takes it.
constexpr COLORREF gdi(appcore::look::Colour c) {
  return RGB(c.r, c.g, c.b);
}

namespace colour {
namespace look = appcore::look;
inline constexpr COLORREF window = gdi(look::colour::window);
inline constexpr COLORREF card = gdi(look::colour::card);
inline constexpr COLORREF text = gdi(look::colour::text);
inline constexpr COLORREF title = gdi(look::colour::title);
inline constexpr COLORREF section = gdi(look::colour::section);
inline constexpr COLORREF status = gdi(look::colour::status);
inline constexpr COLORREF muted = gdi(look::colour::muted);
inline constexpr COLORREF placeholder = gdi(look::colour::placeholder);
inline constexpr COLORREF caret = gdi(look::colour::cursor);
inline constexpr COLORREF selected_row = gdi(look::colour::selection);
inline constexpr COLORREF heading = gdi(look::colour::heading);
inline constexpr COLORREF progress = gdi(look::colour::progress);
inline constexpr COLORREF plain_border = gdi(look::colour::border);
}  // namespace colour

// The button looks: text, background, and background while the pointer is over it.
using appcore::look::ButtonStyle;
struct ButtonColours {
  COLORREF text;
  COLORREF background;
  COLORREF hover;
};
ButtonColours button_colours(ButtonStyle style);

// The fonts of the look (appcore::look::font), made for one DPI. Owns its handles.
class Fonts {
 public:
  explicit Fonts(UINT dpi);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  HFONT base = nullptr;     // font::base: every control unless said otherwise
  HFONT title = nullptr;    // font::title
  HFONT section = nullptr;  // font::section
  HFONT status = nullptr;   // font::status: the status line, "Small" buttons
  HFONT bold = nullptr;     // font::strong: "Accent" buttons, the list's headings

  HFONT for_button(ButtonStyle style) const;
};

// One solid brush per colour for the life of the process (the look has a handful).
HBRUSH brush(COLORREF c);

}  // namespace tavorin::app_win32
