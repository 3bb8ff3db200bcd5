// The program's picture: a green disc with a white outline and a white arrow, 64 x 64 RGBA.
// The tray icon and the installed application icon use it.
#pragma once

#include <cstdint>
#include <vector>

namespace tavorin::appcore {

// Pixels row by row from the top left, four bytes each: red, green, blue, alpha (not
// premultiplied).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  // The pixel at (x, y) as 0xRRGGBBAA.
  std::uint32_t at(int x, int y) const;
};

RgbaImage draw_tray_image();

}  // namespace tavorin::appcore
