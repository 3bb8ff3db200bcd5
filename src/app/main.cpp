// The program's entry.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "core/platform.h"

int main(int argc, char** argv) {
  tavorin::core::forbid_session_bus_autolaunch();
  QApplication qt(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status =
      tavorin::app::app_main(args, [](const std::string& title, const std::string& text) {
        QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
      });
  std::fflush(stdout);
  std::fflush(stderr);
  // The app's workers have ended, or were left in a request past their owner's bound
  // (appcore/background.h): nothing static is torn down under one of those.
  std::_Exit(status);
}
