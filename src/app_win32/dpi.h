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

// Asks the system for per-monitor DPI awareness at run time too (the manifest already does;
// this covers a copy started without it). Best effort.
void declare_dpi_awareness();

// A dark title bar where Windows offers one (Windows 10 2004 and later). Best effort.
void use_dark_title_bar(HWND hwnd);

}  // namespace tavorin::app_win32
