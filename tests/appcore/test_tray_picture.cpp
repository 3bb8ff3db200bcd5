// The tray picture, pixel by pixel at chosen points.
#include <gtest/gtest.h>

#include <cstdint>

#include "appcore/tray_picture.h"

namespace tavorin::appcore {
namespace {

// Draws the tray picture and compares single pixels with the colour expected there, then checks
// that the circle mirrors itself. Each Pixel names a point, its colour and the reason it was
// chosen, so a failure tells which edge moved. The points sit in pairs on either side of an edge,
// where an error of one pixel shows.
struct Pixel {
  int x, y;
  std::uint32_t colour;  // 0xRRGGBBAA
  const char* what;
};

TEST(TrayImage, SizeFormatAndChosenPixels) {
  const RgbaImage image = draw_tray_image();
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 64);
  ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);

  const std::uint32_t clear = 0x00000000;
  const std::uint32_t green = 0x4CAF50FF;
  const std::uint32_t white = 0xFFFFFFFF;
  // The circle has its centre at (32, 32) and radius 28, so 4 and 60 are both still outline and 61
  // is clear. The outline is three pixels wide: y = 4 to 6 is white and 7 is green. The upper
  // slanted edge runs from (22, 20) to (42, 32); at x = 40 it lies at y = 30.8, so 31 is white and
  // 25 is green.
  const Pixel cases[] = {
      {0, 0, clear, "corner of the canvas"},
      {63, 63, clear, "opposite corner"},
      {5, 5, clear, "inside the box, outside the circle"},
      {32, 3, clear, "just above the box"},
      {32, 61, clear, "just below the box"},
      {32, 4, white, "top of the outline"},
      {32, 6, white, "third pixel of the outline"},
      {32, 7, green, "first pixel of the fill"},
      {4, 32, white, "left end of the outline"},
      {60, 32, white, "right end of the outline"},
      {57, 32, green, "fill just inside the right outline"},
      {32, 57, green, "fill just inside the bottom outline"},
      {22, 20, white, "top corner of the first triangle"},
      {42, 44, white, "bottom corner of the second triangle"},
      {32, 32, white, "on the shared edge"},
      {22, 32, white, "left corner of the shared edge"},
      {42, 32, white, "right corner of the shared edge"},
      {21, 26, green, "left of the first triangle"},
      {40, 25, green, "above the upper slanted edge"},
      {40, 31, white, "just below the upper slanted edge"},
      {43, 38, green, "right of the second triangle"},
      {24, 40, green, "below the lower slanted edge"},
      {24, 33, white, "just below the shared edge, inside"},
  };
  for (const Pixel& p : cases) {
    EXPECT_EQ(image.at(p.x, p.y), p.colour) << p.what << " at (" << p.x << ", " << p.y << ")";
  }
}

TEST(TrayImage, CircleIsSymmetric) {
  const RgbaImage image = draw_tray_image();
  // Starts at 1 because the mirror of 0 would be 64, one past the last pixel.
  for (int y = 1; y < 64; ++y) {
    for (int x = 1; x < 64; ++x) {
      // Away from the triangles the drawing is symmetric about the centre (32, 32).
      const bool near_triangles = x >= 20 && x <= 44 && y >= 18 && y <= 46;
      // The skipped block is itself symmetric about 32 (20 and 44, 18 and 46), so a point outside
      // it is never compared with one inside.
      if (near_triangles) continue;
      ASSERT_EQ(image.at(x, y), image.at(64 - x, y)) << x << "," << y;
      ASSERT_EQ(image.at(x, y), image.at(x, 64 - y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tavorin::appcore
