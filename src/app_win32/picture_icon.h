// The program's picture as a Windows icon.
#pragma once

#include <windows.h>

#include "appcore/tray_picture.h"

namespace tavorin::app_win32 {

// An icon of the picture's size with its alpha channel; the caller destroys it (DestroyIcon).
// Null when the system cannot make it.
HICON icon_from_picture(const appcore::RgbaImage& picture);

}  // namespace tavorin::app_win32
