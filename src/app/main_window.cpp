// Forwarding the main window's close request and minimising.
#include "app/main_window.h"

#include <QCloseEvent>
#include <QEvent>

namespace tavorin::app {

MainWindow::MainWindow() : QWidget(nullptr) {}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (on_close_request) on_close_request();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
      on_minimized)
    on_minimized();
}

}  // namespace tavorin::app
