// Hiding Tavorin.exe's window to the notification area and back, under Wine in Xvfb: the close
// box and minimising hide it behind exactly one icon, the icon's menu brings it back, syncs, and
// ends the app; --minimized starts hidden; a second start hands its command line over.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "app_win32/control_ids.h"
#include "app_win32/instance_channel.h"
#include "app_win32/tray_icon.h"
#include "core/utf16_win.h"
#include "harness.h"

namespace tavorin::test {
namespace {

namespace id = app_win32::id;
using app_win32::TrayIcon;

std::vector<HWND> tray_windows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND hwnd, LPARAM lp) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t cls[64] = L"";
        GetClassNameW(hwnd, cls, 64);
        if (pid == GetCurrentProcessId() && std::wstring(cls) == TrayIcon::CLASS_NAME)
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Whether the notification area holds the icon of `tray` (changing an absent icon fails).
bool icon_present(HWND tray) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof record;
  record.hWnd = tray;
  record.uID = TrayIcon::ICON_ID;
  record.uFlags = NIF_TIP;
  wcscpy_s(record.szTip, L"Tavorin");
  return Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

// The one tray window with its icon present, once the window is hidden.
HWND hidden_behind_one_icon(HWND main) {
  HWND tray = nullptr;
  wait_until([&] {
    const std::vector<HWND> trays = tray_windows();
    if (IsWindowVisible(main) || trays.size() != 1) return false;
    tray = trays.front();
    return true;
  });
  return tray && icon_present(tray) ? tray : nullptr;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxServer::program()) GTEST_SKIP() << "TAVORIN_HOST_SERVER is not set";
    server_ = std::make_unique<LinuxServer>(dirs_.root() / "server");
    core::Json projects = core::Json::object();
    projects["beta"] = {{"path", make_project(dirs_.work(), "beta").string()}, {"last_sync", ""}};
    dirs_.write_config(config_for(*server_, projects));
  }
  WinTestDirs dirs_;
  std::unique_ptr<LinuxServer> server_;
};

TEST_F(TrayTest, CloseAndMinimiseHideBehindOneIconWhoseMenuOpensSyncsAndQuits) {
  AppHarness app(dirs_);
  ASSERT_TRUE(app.saw_status("1 locali | 0 sul server | Totale: 1"));
  EXPECT_TRUE(tray_windows().empty());

  // The close box hides the window; the app goes on.
  PostMessageW(app.main(), WM_CLOSE, 0, 0);
  HWND tray = hidden_behind_one_icon(app.main());
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(app.ended());

  // The menu: its items, the default marked.
  HMENU menu = TrayIcon::build_menu("Pausa");
  ASSERT_EQ(GetMenuItemCount(menu), 6);
  wchar_t text[64];
  GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Apri Tavorin");
  GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Sync ora");
  GetMenuStringW(menu, 2, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Pausa");
  GetMenuStringW(menu, 3, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Impostazioni");
  EXPECT_TRUE(GetMenuState(menu, 4, MF_BYPOSITION) & MF_SEPARATOR);
  GetMenuStringW(menu, 5, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Esci");
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(id::TRAY_OPEN));
  DestroyMenu(menu);

  // "Sync ora" from the menu: a pass runs, the window stays hidden.
  app.clear_statuses();
  PostMessageW(tray, WM_COMMAND, id::TRAY_SYNC, 0);
  ASSERT_TRUE(app.saw_status_starting("Sync completato: "));
  EXPECT_FALSE(IsWindowVisible(app.main()));

  // "Pausa" from the menu: said in the status, the window's button reads "Riprendi", and
  // "Sync ora" then syncs nothing; "Riprendi" undoes it.
  PostMessageW(tray, WM_COMMAND, id::TRAY_PAUSE, 0);
  ASSERT_TRUE(app.saw_status("Sincronizzazione in pausa"));
  wchar_t button[32];
  GetWindowTextW(GetDlgItem(app.main(), id::PAUSE), button, 32);
  EXPECT_STREQ(button, L"Riprendi");
  app.clear_statuses();
  PostMessageW(tray, WM_COMMAND, id::TRAY_SYNC, 0);
  ASSERT_TRUE(app.saw_status_starting("Sincronizzazione in pausa: nulla viene inviato"));
  PostMessageW(tray, WM_COMMAND, id::TRAY_PAUSE, 0);
  ASSERT_TRUE(app.saw_status("Sincronizzazione ripresa"));
  GetWindowTextW(GetDlgItem(app.main(), id::PAUSE), button, 32);
  EXPECT_STREQ(button, L"Pausa");

  // A left click on the icon opens the window; the icon goes.
  PostMessageW(tray, TrayIcon::WM_TRAY_CALLBACK, TrayIcon::ICON_ID, WM_LBUTTONUP);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(app.main()) && tray_windows().empty(); }));
  EXPECT_FALSE(icon_present(tray));

  // Minimising hides it the same way, behind one new icon (the hide's own unmap adds none).
  app.on_ui([&] { ShowWindow(app.main(), SW_MINIMIZE); });
  tray = hidden_behind_one_icon(app.main());
  ASSERT_NE(tray, nullptr);
  app.on_ui([] {});
  EXPECT_EQ(tray_windows().size(), 1u);

  // "Apri Tavorin" brings it back in the normal state.
  PostMessageW(tray, WM_COMMAND, id::TRAY_OPEN, 0);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(app.main()) && !IsIconic(app.main()); }));

  // "Esci": the icon goes and the event loop ends.
  PostMessageW(app.main(), WM_CLOSE, 0, 0);
  tray = hidden_behind_one_icon(app.main());
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, WM_COMMAND, id::TRAY_QUIT, 0);
  ASSERT_TRUE(app.wait_ended());
  EXPECT_FALSE(icon_present(tray));
  EXPECT_TRUE(tray_windows().empty());
}

TEST_F(TrayTest, QuittingWhileAMessageBoxIsOpenEndsTheApp) {
  AppHarness app(dirs_);
  ASSERT_TRUE(app.saw_status("1 locali | 0 sul server | Totale: 1"));
  AppHarness::click(app.main(), id::IMPORT);  // nothing selected: a box
  HWND box = wait_window(L"#32770", L"Seleziona");
  ASSERT_NE(box, nullptr);
  // The end comes from the UI queue, as "Esci" and a finished update send it.
  app.app().queue()->post([&app] { app.app().core().quit(); });
  ASSERT_TRUE(app.wait_ended());
  EXPECT_FALSE(IsWindow(box));
}

TEST_F(TrayTest, MinimizedStartHidesToTheTray) {
  AppHarness app(dirs_, {"--minimized"});
  ASSERT_NE(hidden_behind_one_icon(app.main()), nullptr);
}

TEST_F(TrayTest, ASecondStartHandsItsAddToTheRunningAppWhichBringsItsWindowForward) {
  AppHarness app(dirs_);
  ASSERT_TRUE(app.saw_status("1 locali | 0 sul server | Totale: 1"));
  std::unique_ptr<app_win32::InstanceChannel> channel;
  app.on_ui([&] {
    channel = app_win32::InstanceChannel::try_claim(
        dirs_.settings(),
        [queue = app.app().queue()](std::function<void()> fn) { queue->post(std::move(fn)); });
    channel->set_handler([&app](const std::vector<std::string>& argv) {
      app.app().core().handle_second_start(argv);
    });
  });
  ASSERT_NE(channel, nullptr);
  PostMessageW(app.main(), WM_CLOSE, 0, 0);
  ASSERT_NE(hidden_behind_one_icon(app.main()), nullptr);

  const fs::path shop = make_project(dirs_.work(), "shop", 1);
  EXPECT_TRUE(app_win32::InstanceChannel::forward(dirs_.settings(), {"--add", shop.string()},
                                                  std::chrono::seconds(5)));
  ASSERT_TRUE(app.saw_status("'shop' sincronizzato: 1 file"));
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(app.main()) != FALSE; }));
  app.on_ui([&] { channel.reset(); });
}

}  // namespace
}  // namespace tavorin::test
