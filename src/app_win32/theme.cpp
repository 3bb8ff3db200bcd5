// Colours, brushes and fonts of the look.
#include "app_win32/theme.h"

#include <map>
#include <mutex>

namespace tavorin::app_win32 {

namespace {

HFONT make_font(int points, bool bold, UINT dpi) {
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  wcscpy_s(lf.lfFaceName, L"Segoe UI");
  return CreateFontIndirectW(&lf);
}

}  // namespace

ButtonColours button_colours(ButtonStyle style) {
  switch (style) {
    case ButtonStyle::accent:
      return {RGB(0xff, 0xff, 0xff), RGB(0x15, 0x65, 0xc0), RGB(0x19, 0x76, 0xd2)};
    case ButtonStyle::green:
      return {RGB(0xff, 0xff, 0xff), RGB(0x2e, 0x7d, 0x32), RGB(0x38, 0x8e, 0x3c)};
    case ButtonStyle::toggle:
      return {RGB(0x64, 0xb5, 0xf6), RGB(0x16, 0x21, 0x3e), RGB(0x1a, 0x2a, 0x4a)};
    case ButtonStyle::small:
      return {RGB(0xcc, 0xcc, 0xcc), RGB(0x1a, 0x1a, 0x2e), RGB(0x2a, 0x2a, 0x4a)};
    case ButtonStyle::plain:
      break;
  }
  return {colour::text, colour::window, colour::plain_border};
}

Fonts::Fonts(UINT dpi)
    : base(make_font(10, false, dpi)),
      title(make_font(14, true, dpi)),
      section(make_font(11, true, dpi)),
      status(make_font(9, false, dpi)),
      bold(make_font(10, true, dpi)) {}

Fonts::~Fonts() {
  for (HFONT f : {base, title, section, status, bold})
    if (f) DeleteObject(f);
}

HFONT Fonts::for_button(ButtonStyle style) const {
  switch (style) {
    case ButtonStyle::accent:
      return bold;
    case ButtonStyle::small:
      return status;
    default:
      return base;
  }
}

HBRUSH brush(COLORREF c) {
  static std::mutex mutex;
  static std::map<COLORREF, HBRUSH> brushes;
  std::lock_guard<std::mutex> hold(mutex);
  HBRUSH& b = brushes[c];
  if (!b) b = CreateSolidBrush(c);
  return b;
}

}  // namespace tavorin::app_win32
