// The main window's top-level widget: it hands its close request and its minimising to the
// application instead of acting on them itself.
#pragma once

#include <QWidget>
#include <functional>

namespace tavorin::app {

class MainWindow : public QWidget {
 public:
  MainWindow();

  // The close button (close request): the window stays, `on_close_request` decides.
  std::function<void()> on_close_request;
  // The window has been minimised (it became iconic and is being unmapped).
  std::function<void()> on_minimized;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace tavorin::app
