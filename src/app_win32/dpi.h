// Sizes in the look's pixels (at 96 DPI) turned into a window's device pixels. The program is
// per-monitor DPI aware, so each window asks for its own DPI.
#pragma once

#include <windows.h>

namespace tavorin::app_win32 {

// The window's DPI (96 where the system cannot say, as on old Windows).
UINT dpi_of(HWND hwnd);

// `px` look pixels at `dpi`.
inline int scaled(int px, UINT dpi) {
  return MulDiv(px, static_cast<int>(dpi), 96);
}

// The outer size of a top-level window of style `style` whose client area is `width` x
// `height` look pixels at `dpi`.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

// `window` moved and, where it must be, shrunk to lie inside `work` (a monitor's work area, the
// screen without the taskbar): at 150 % a window of the look's size is taller than a 1280 x 800
// work area, and its status bar would be off-screen.
RECT fitted_into(RECT window, RECT work);
// Fits `hwnd` into the work area of the monitor it is on.
void fit_into_work_area(HWND hwnd);

// Asks the system for per-monitor DPI awareness at run time too (the manifest already does;
// this covers a copy started without it). Best effort.
void declare_dpi_awareness();

// A dark title bar where Windows offers one (Windows 10 2004 and later). Best effort.
void use_dark_title_bar(HWND hwnd);

}  // namespace tavorin::app_win32
