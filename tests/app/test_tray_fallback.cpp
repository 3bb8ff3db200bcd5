// Without a system tray (the offscreen platform has none, like a bare X server) the window is
// never hidden where nobody could reach it again: it goes to the taskbar instead.
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include "app/main_window.h"
#include "app/tray.h"
#include "app_fixture.h"

namespace tavorin::app {
namespace {

using namespace test;

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(TrayFallback, CloseAndMinimizedStartMinimiseToTheTaskbar) {
  TempDirs dirs;
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  app.build_ui();
  app.root->show();
  ASSERT_TRUE(wait_until([&] { return app.root->windowHandle()->isExposed(); }));

  app.root->close();
  wait_until([&] { return app.root->isMinimized(); }, std::chrono::seconds(2));
  EXPECT_TRUE(app.root->isMinimized());
  EXPECT_TRUE(app.root->isVisible()) << "still in the taskbar";
  EXPECT_TRUE(app.core().running()) << "closing does not end the program";
  EXPECT_TRUE(app.root->findChildren<TrayIcon*>().empty());

  app.show_window();
  EXPECT_FALSE(app.root->isMinimized());
  app.hide_to_tray();
  EXPECT_TRUE(app.root->isMinimized());
  EXPECT_TRUE(app.root->isVisible());
  app.root->showMinimized();
  wait_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(app.root->isVisible());

  EXPECT_EQ(count(dirs.log_text(), "No system tray: the window is minimised to the taskbar"), 1);
}

// Closing only minimises, so the window itself offers the way out: "Esci" and Ctrl+Q.
TEST(TrayFallback, TheWindowOffersEsciAndCtrlQ) {
  for (const bool by_keys : {false, true}) {
    SCOPED_TRACE(by_keys ? "Ctrl+Q" : "Esci");
    TempDirs dirs;
    dirs.write_config(config_for(closed_server_url()));
    AppUnderTest t(dirs);
    TavorinApp& app = *t.app;
    app.build_ui();
    app.root->show();
    ASSERT_TRUE(wait_until([&] { return app.root->windowHandle()->isExposed(); }));
    auto* quit = app.root->findChild<QPushButton*>("quit_btn");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "Esci");
    app.root->activateWindow();
    // A shortcut belongs to the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.root));
    if (by_keys) {
      QTest::keyClick(app.root, Qt::Key_Q, Qt::ControlModifier);
    } else {
      quit->click();
    }
    EXPECT_FALSE(app.core().running());
    ASSERT_TRUE(wait_until([&] { return app.root == nullptr; }, std::chrono::seconds(5)));
  }
}

}  // namespace
}  // namespace tavorin::app
