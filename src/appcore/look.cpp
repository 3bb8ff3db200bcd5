// The theme's values that are more than a constant: row colours, button looks, list columns.
#include "appcore/look.h"

#include <algorithm>
#include <cstdio>

#include "appcore/texts.h"

namespace tavorin::appcore::look {

std::string hex(Colour c) {
  // Eight chars are exactly the '#', six digits and the terminator. Each channel is a
  // std::uint8_t, so "%02x" never writes more than two digits: {0x0f, 0x34, 0x60} gives "#0f3460".
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
  return out;
}

Colour row_colour(RowTag tag) {
  switch (tag) {
    case RowTag::local:
      return {0x81, 0xc7, 0x84};
    case RowTag::server:
      return {0xff, 0xb7, 0x4d};
    case RowTag::imported:
      return {0x64, 0xb5, 0xf6};
    case RowTag::error:
      return {0xef, 0x53, 0x50};
    // Leaves the switch for the base text colour below. With no default label, a compiler that
    // checks enum switches can point out a tag added later.
    case RowTag::plain:
      break;
  }
  return colour::text;
}

ButtonLook button_look(ButtonStyle style) {
  constexpr Colour white{0xff, 0xff, 0xff};
  switch (style) {
    case ButtonStyle::accent:
      return {white, {0x15, 0x65, 0xc0}, {0x19, 0x76, 0xd2}, font::strong};
    case ButtonStyle::green:
      return {white, {0x2e, 0x7d, 0x32}, {0x38, 0x8e, 0x3c}, font::base};
    case ButtonStyle::toggle:
      return {{0x64, 0xb5, 0xf6}, colour::card, {0x1a, 0x2a, 0x4a}, font::base};
    case ButtonStyle::small:
      return {{0xcc, 0xcc, 0xcc}, colour::window, colour::border, font::status};
    case ButtonStyle::plain:
      break;
  }
  return {colour::text, colour::window, colour::border, font::base};
}

Box fitted_into(Box window, Box work) {
  // The size is cut before the place is worked out: std::clamp is undefined when its upper bound
  // lies below its lower one, which a window larger than `work` would cause. A 1080 x 930 window
  // at 100,50 in a 1280 x 760 area at 0,0 becomes 1080 x 760 at 100,0.
  const int width = std::min(window.width, work.width);
  const int height = std::min(window.height, work.height);
  const int left = std::clamp(window.left, work.left, work.left + work.width - width);
  const int top = std::clamp(window.top, work.top, work.top + work.height - height);
  return {left, top, width, height};
}

const std::vector<Column>& project_columns() {
  static const std::vector<Column> columns = {
      {"nome", text::COLUMN_NAME, 140, 100},     {"stato", text::COLUMN_STATE, 180, 80},
      {"dimensione", text::COLUMN_SIZE, 70, 60}, {"ultima_sync", text::COLUMN_LAST_SYNC, 110, 80},
      {"percorso", text::COLUMN_PATH, 200, 100},
  };
  return columns;
}

const std::vector<Column>& browser_columns() {
  // The order is that of the cells server_listing() puts in each row, so a column moved here must
  // move there too. The vector is built on the first call and lives until the program ends.
  static const std::vector<Column> columns = {
      {"nome", text::COLUMN_NAME, 200, 120},           {"file", text::BROWSER_COLUMN_FILES, 60, 40},
      {"claude", text::BROWSER_COLUMN_CLAUDE, 60, 40}, {"peso", text::COLUMN_SIZE, 80, 60},
      {"pc", text::BROWSER_COLUMN_PC, 150, 80},
  };
  return columns;
}

}  // namespace tavorin::appcore::look
