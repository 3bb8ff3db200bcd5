// Drawing the program's picture with QPainter.
#include "app/tray_image.h"

#include <QPainter>
#include <QPolygon>

namespace tavorin {

QImage draw_tray_image() {
  QImage image(64, 64, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The disc fills the box (4,4)-(60,60); its 3-pixel outline lies inside the box.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255));
  painter.drawEllipse(QRectF(4, 4, 56, 56));
  painter.setBrush(QColor(76, 175, 80));
  painter.drawEllipse(QRectF(7, 7, 50, 50));
  painter.setBrush(QColor(255, 255, 255));
  painter.drawPolygon(QPolygon({QPoint(22, 20), QPoint(42, 32), QPoint(22, 32)}));
  painter.drawPolygon(QPolygon({QPoint(42, 44), QPoint(22, 32), QPoint(42, 32)}));
  return image;
}

}  // namespace tavorin
