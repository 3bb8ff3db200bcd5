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

#include "app/qt_front_end.h"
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

// A TavorinApp over the settings folder whose modal dialogs record and answer instead of
// opening, and whose desktop opens nothing; a test that meets a real dialog says which.
struct AppUnderTest {
  explicit AppUnderTest(const TempDirs& dirs, std::vector<std::string> args = {}) {
    qt_app();
    std::ofstream(dirs.settings() / ".installed") << "1";
    app = std::make_unique<app::TavorinApp>(
        appcore::AppOptions{core::SettingsFiles::in(dirs.settings()), core::Deployment{}, nullptr,
                            std::move(args)},
        [this](app::TavorinApp* window) { return std::make_shared<Port>(window, this); });
  }
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  std::unique_ptr<app::TavorinApp> app;
  std::vector<std::string> boxes;
  std::optional<std::string> chosen_directory;
  std::vector<std::string> opened;  // what went to the desktop
  // The window's own folder chooser and message boxes, as the user meets them.
  bool real_folder_chooser = false;
  bool real_boxes = false;

 private:
  class Port : public app::QtFrontEnd {
   public:
    Port(app::TavorinApp* window, AppUnderTest* t) : QtFrontEnd(window), t_(t) {}
    void info(const std::string& title, const std::string& text) override {
      if (t_->real_boxes) return QtFrontEnd::info(title, text);
      t_->boxes.push_back("info: " + title + ": " + text);
    }
    void error(const std::string& title, const std::string& text) override {
      if (t_->real_boxes) return QtFrontEnd::error(title, text);
      t_->boxes.push_back("error: " + title + ": " + text);
    }
    bool yes_no(const std::string& title, const std::string& text) override {
      if (t_->real_boxes) return QtFrontEnd::yes_no(title, text);
      t_->boxes.push_back("question: " + title + ": " + text);
      return false;
    }
    std::optional<std::string> choose_folder(const std::string& title,
                                             const std::string& start_dir) override {
      if (t_->real_folder_chooser) return QtFrontEnd::choose_folder(title, start_dir);
      return t_->chosen_directory;
    }
    appcore::RemovalChoice ask_removal(const std::string& name, bool local) override {
      t_->boxes.push_back("removal: " + name + (local ? " (local)" : ""));
      return appcore::RemovalChoice::cancel;
    }
    bool open_in_desktop(const std::string& path) override {
      t_->opened.push_back(path);
      return true;
    }

   private:
    AppUnderTest* t_;
  };
};

}  // namespace tavorin::test
