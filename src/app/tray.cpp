// The tray icon and hiding the main window to it.
#include "app/main_window.h"
#include "app/tavorin_app.h"

namespace tavorin {

void TavorinApp::_minimize_to_tray() {}
void TavorinApp::on_minimize() {}
void TavorinApp::start_tray() {}

void TavorinApp::on_close() {
  running = false;
  destroy_main_window();
}

void TavorinApp::show_window() {
  if (root == nullptr) return;
  root->showNormal();
  root->raise();
  root->activateWindow();
}

}  // namespace tavorin
