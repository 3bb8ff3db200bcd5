// Drawing the program's picture pixel by pixel, so that it is exactly the same everywhere.
#include "appcore/tray_picture.h"

namespace tavorin::appcore {

namespace {

// The sign of the cross product of (b - a) and (p - a): which side of the edge a->b the point
// p lies on, 0 meaning on the edge. Integer arithmetic: no rounding decides a pixel.
long long side(int ax, int ay, int bx, int by, int px, int py) {
  return static_cast<long long>(bx - ax) * (py - ay) - static_cast<long long>(by - ay) * (px - ax);
}

// Whether the pixel lies in the triangle or on its border (either winding).
bool in_triangle(int x, int y, int x0, int y0, int x1, int y1, int x2, int y2) {
  const long long e0 = side(x0, y0, x1, y1, x, y);
  const long long e1 = side(x1, y1, x2, y2, x, y);
  const long long e2 = side(x2, y2, x0, y0, x, y);
  const bool negative = e0 < 0 || e1 < 0 || e2 < 0;
  const bool positive = e0 > 0 || e1 > 0 || e2 > 0;
  return !(negative && positive);
}

struct Rgba {
  std::uint8_t r, g, b, a;
};

void set_pixel(RgbaImage& image, int x, int y, Rgba c) {
  std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

}  // namespace

std::uint32_t RgbaImage::at(int x, int y) const {
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

RgbaImage draw_tray_image() {
  constexpr int size = 64;
  RgbaImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};

  // The box (4, 4)-(60, 60) includes both corner pixels: 57 pixels across, centre (32, 32). A
  // pixel is in the disc when it lies within half that width of the centre; the outline is the
  // disc's outer 3 pixels, inside the box.
  const double centre = 32.0;
  const double outer = 57.0 / 2.0;
  const double inner = outer - 3.0;
  const Rgba green{76, 175, 80, 255};
  const Rgba white{255, 255, 255, 255};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double d2 = (x - centre) * (x - centre) + (y - centre) * (y - centre);
      if (d2 <= outer * outer) set_pixel(image, x, y, d2 <= inner * inner ? green : white);
    }
  }
  // The two triangles share the edge (22, 32)-(42, 32) and together make the parallelogram
  // (22, 20), (42, 32), (42, 44), (22, 32); no outline.
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (in_triangle(x, y, 22, 20, 42, 32, 22, 32) || in_triangle(x, y, 42, 44, 22, 32, 42, 32))
        set_pixel(image, x, y, white);
    }
  }
  return image;
}

}  // namespace tavorin::appcore
