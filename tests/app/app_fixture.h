// Shared pieces of the Qt front end's tests: an offscreen QApplication, waiting on the event
// loop, and the application with recording dialogs; the settings folder and the loopback server
// are the core tests' (core_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/tavorin_app.h"
#include "core_fixture.h"

namespace tavorin::test {

namespace fs = std::filesystem;

// The one QApplication of a test program, on the offscreen platform.
inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "tavorin-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` holds or `limit` passes; returns whether it holds.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside exec() deleteLater is carried out only on request.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TavorinApp over the settings folder, its dialogs recording instead of opening.
struct AppUnderTest {
  explicit AppUnderTest(const TempDirs& dirs, std::vector<std::string> args = {}) {
    qt_app();
    std::ofstream(dirs.settings() / ".installed") << "1";
    app = std::make_unique<app::TavorinApp>(appcore::AppOptions{
        core::SettingsFiles::in(dirs.settings()), core::Deployment{}, nullptr, std::move(args)});
    real_dialogs = app->dialogs;
    app->dialogs.info = [this](const std::string& t, const std::string& x) {
      boxes.push_back("info: " + t + ": " + x);
    };
    app->dialogs.error = [this](const std::string& t, const std::string& x) {
      boxes.push_back("error: " + t + ": " + x);
    };
    app->dialogs.yes_no = [this](const std::string& t, const std::string& x) {
      boxes.push_back("question: " + t + ": " + x);
      return false;
    };
    app->dialogs.choose_directory = [this](const std::string&, const std::string&) {
      return chosen_directory;
    };
    app->dialogs.ask_removal = [this](const std::string& name, bool local) {
      boxes.push_back("removal: " + name + (local ? " (local)" : ""));
      return appcore::RemovalChoice::cancel;
    };
  }
  std::unique_ptr<app::TavorinApp> app;
  app::AppDialogs real_dialogs;  // the window's own, for a test that puts one back
  std::vector<std::string> boxes;
  std::optional<std::string> chosen_directory;
};

}  // namespace tavorin::test
