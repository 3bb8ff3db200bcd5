// Build tool: writes the program's picture as a PNG file (the installed application icon).
#include <QGuiApplication>
#include <cstdio>

#include "app/tray_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavorin-icon <out.png>\n");
    return 2;
  }
  if (!tavorin::app::tray_qimage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "tavorin-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
