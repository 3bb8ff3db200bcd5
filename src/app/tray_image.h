// The program's picture as a Qt image, for the tray icon and the installed application icon.
#pragma once

#include <QImage>

namespace tavorin::app {

QImage tray_qimage();

}  // namespace tavorin::app
