// Colours, brushes and fonts of the look.
#include "app_win32/theme.h"

#include <map>
#include <mutex>
#include <string>

#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Turns the look's fonts and colours into GDI objects. Fonts are made per DPI and deleted with
// their Fonts object, so it must outlive the controls that use them. Brushes are shared by the
// whole process and kept. The negative height asks for character height without the internal
// leading: 9 points at 96 DPI give -12, at 144 DPI -18.
HFONT make_font(appcore::look::Font font, UINT dpi) {
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(font.points, static_cast<int>(dpi), 72);
  lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  const std::wstring family = core::to_wide(appcore::look::FONT_FAMILY);
  wcsncpy_s(lf.lfFaceName, family.c_str(), _TRUNCATE);
  return CreateFontIndirectW(&lf);
}

bool same(appcore::look::Font a, appcore::look::Font b) {
  return a.points == b.points && a.bold == b.bold;
}

}  // namespace

ButtonColours button_colours(ButtonStyle style) {
  const appcore::look::ButtonLook look = appcore::look::button_look(style);
  return {gdi(look.text), gdi(look.background), gdi(look.hover)};
}

Fonts::Fonts(UINT dpi)
    : base(make_font(appcore::look::font::base, dpi)),
      title(make_font(appcore::look::font::title, dpi)),
      section(make_font(appcore::look::font::section, dpi)),
      status(make_font(appcore::look::font::status, dpi)),
      bold(make_font(appcore::look::font::strong, dpi)) {}

Fonts::~Fonts() {
  for (HFONT f : {base, title, section, status, bold})
    if (f) DeleteObject(f);
}

// Picks among the fonts already made by comparing size and weight; a look that matches neither
// gets the base font. The handle still belongs to this object.
HFONT Fonts::for_button(ButtonStyle style) const {
  const appcore::look::Font font = appcore::look::button_look(style).font;
  if (same(font, appcore::look::font::strong)) return bold;
  if (same(font, appcore::look::font::status)) return status;
  return base;
}

HBRUSH brush(COLORREF c) {
  static std::mutex mutex;
  static std::map<COLORREF, HBRUSH> brushes;
  std::lock_guard<std::mutex> hold(mutex);
  // A new colour starts as a null entry and is filled below; if creation fails it stays null and
  // the next call tries again. Callers must not delete the brush, since others share it.
  HBRUSH& b = brushes[c];
  if (!b) b = CreateSolidBrush(c);
  return b;
}

}  // namespace tavorin::app_win32
