// The look of the program's windows, said once for every front end: one flat dark theme (its
// colours, fonts and button looks) and the columns of its two lists. A front end turns these
// into its toolkit's terms (a Qt style sheet, Win32 brushes and fonts) and never writes a colour
// or a column width of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appcore/front_end.h"

namespace tavorin::appcore::look {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const Colour&) const = default;
};

// "#rrggbb", lower case.
std::string hex(Colour c);

namespace colour {
inline constexpr Colour window{0x1a, 0x1a, 0x2e};  // every window and plain frame
inline constexpr Colour card{0x16, 0x21, 0x3e};    // the frames around the list and status bar
inline constexpr Colour text{0xe0, 0xe0, 0xe0};
inline constexpr Colour title{0x64, 0xb5, 0xf6};    // "Tavorin" in the header, dialog messages
inline constexpr Colour section{0x81, 0xc7, 0x84};  // section headings
inline constexpr Colour status{0xaa, 0xaa, 0xaa};   // the status line, "PC: ..."
inline constexpr Colour muted{0x88, 0x88, 0x88};
inline constexpr Colour placeholder{0x66, 0x66, 0x66};  // the search box's placeholder
inline constexpr Colour cursor{0x64, 0xb5, 0xf6};       // the search box's insertion cursor
inline constexpr Colour selection{0x15, 0x65, 0xc0};    // a selected row, selected text
inline constexpr Colour heading{0x0f, 0x34, 0x60};      // list headings, the progress groove
inline constexpr Colour progress{0x64, 0xb5, 0xf6};     // the progress bar's filled part
inline constexpr Colour border{0x2a, 0x2a, 0x4a};       // a plain button's frame and hover
inline constexpr Colour scroll_handle{0x2a, 0x3a, 0x5e};
inline constexpr Colour scroll_handle_hover{0x3a, 0x4a, 0x7e};
}  // namespace colour

// The text colour of a list row by its tag; the base text colour for a plain row.
Colour row_colour(RowTag tag);

// "Segoe UI" where the system has it; a front end falls back to the desktop's sans face.
inline constexpr const char* FONT_FAMILY = "Segoe UI";
struct Font {
  int points;
  bool bold;
};
namespace font {
inline constexpr Font base{10, false};    // every control unless said otherwise, list rows
inline constexpr Font title{14, true};    // "Tavorin" in the header
inline constexpr Font section{11, true};  // section headings
inline constexpr Font status{9, false};   // the status line, "Small" buttons
inline constexpr Font strong{10, true};   // "Accent" buttons, list headings
}  // namespace font

// The button looks: text, background, and background while the pointer is over it; a plain
// button also has a frame in colour::border.
enum class ButtonStyle { plain, accent, green, toggle, small };
struct ButtonLook {
  Colour text, background, hover;
  Font font;
};
ButtonLook button_look(ButtonStyle style);

// Window sizes in pixels at 96 DPI: the main window as it opens and at its smallest, and the
// server browser as it opens.
struct Size {
  int width, height;
};
inline constexpr Size MAIN_WINDOW{720, 620};
inline constexpr Size MAIN_WINDOW_MIN{600, 500};
inline constexpr Size BROWSER_WINDOW{650, 500};

// A window's place and size on the desktop, in one toolkit's pixels.
struct Box {
  int left, top, width, height;
  bool operator==(const Box&) const = default;
};
// `window` moved and, only where it must be, shrunk to lie inside `work` (a screen's work area:
// the desktop less its panels and taskbar). At 150 % a window of the look's size is taller than
// a 1280 x 800 work area, and its status bar would be off-screen.
Box fitted_into(Box window, Box work);

// Every list of the program has rows this many pixels high (at 96 DPI).
inline constexpr int ROW_HEIGHT = 30;

// One column of a list: its id, its heading, the width it starts at and the least the user may
// drag it to, in pixels at 96 DPI. How a list shares its room beyond that is the front end's.
struct Column {
  const char* id;
  const char* heading;
  int width;
  int min_width;
};
// The main window's list: "Progetto", "Stato", "Peso", "Ultima sync", "Percorso".
const std::vector<Column>& project_columns();
// The server browser's list: "Progetto", "File", "Claude", "Peso", "PC".
const std::vector<Column>& browser_columns();

}  // namespace tavorin::appcore::look
