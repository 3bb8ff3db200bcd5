// Fitting a window into a monitor's work area.
#include <windows.h>

#include <gtest/gtest.h>

#include "app_win32/dpi.h"

namespace tavorin::app_win32 {
namespace {

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(FitIntoWorkArea, MovesThenShrinksOnlyWhatDoesNotFit) {
  const RECT work{0, 0, 1280, 760};  // 1280 x 800 less a taskbar
  struct Case {
    RECT window, fitted;
  } cases[] = {
      {{100, 50, 820, 710}, {100, 50, 820, 710}},      // fits: untouched
      {{700, 300, 1420, 960}, {560, 100, 1280, 760}},  // moved back inside
      {{100, 20, 1196, 989}, {100, 0, 1196, 760}},     // 150 %: as tall as it may be
      {{-50, -30, 1400, 900}, {0, 0, 1280, 760}},      // larger both ways
  };
  for (const Case& c : cases) {
    const RECT got = fitted_into(c.window, work);
    EXPECT_TRUE(same(got, c.fitted))
        << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
  // A work area that does not start at the origin (a second monitor, a taskbar on top).
  EXPECT_TRUE(same(fitted_into({0, 0, 500, 400}, {1280, 40, 2560, 1024}), {1280, 40, 1780, 440}));
}

}  // namespace
}  // namespace tavorin::app_win32
