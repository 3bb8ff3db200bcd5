// The program's picture: a green disc with a white outline and a white arrow, 64 x 64 RGBA.
// The tray icon and the installed application icon use it.
#pragma once

#include <QImage>

namespace tavorin {

QImage draw_tray_image();

}  // namespace tavorin
