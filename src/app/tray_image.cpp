// The core's RGBA picture in a QImage of its own.
#include "app/tray_image.h"

#include "appcore/tray_picture.h"

namespace tavorin::app {

QImage tray_qimage() {
  const appcore::RgbaImage picture = appcore::draw_tray_image();
  const QImage view(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                    QImage::Format_RGBA8888);
  return view.copy();  // the view does not own the pixels
}

}  // namespace tavorin::app
