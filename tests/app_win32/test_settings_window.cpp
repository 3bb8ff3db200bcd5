// Tavorin.exe's settings window "Impostazioni" driven in process under Wine against a
// tavorin-server on the Linux side: its fields as the settings hold them, a value refused with
// the window kept open, the connection test, and a save that closes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/settings_dialog.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"
#include "harness.h"

namespace tavorin::test {
namespace {

namespace id = app_win32::id;

// Types into a field of the window, as a user replacing its content would.
void type_into(HWND dialog, int field, const std::string& text) {
  // WM_SETTEXT replaces the whole text, so nothing has to be selected or cleared first.
  // SendMessageW returns only once the message is handled, which keeps the temporary wide string
  // alive for as long as the control reads it.
  SendMessageW(GetDlgItem(dialog, field), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(core::to_wide(text).c_str()));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no set order; sorted, two snapshots of an unchanged
  // folder compare equal.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own server and a running app whose project list is empty, so the settings
// are all that a test can change.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxServer::program()) GTEST_SKIP() << "TAVORIN_HOST_SERVER is not set";
    server_ = std::make_unique<LinuxServer>(dirs_.root() / "server");
    // The server comes first because the config is built from it, and the config must be on disk
    // before the harness starts the app.
    dirs_.write_config(config_for(*server_));
    app_ = std::make_unique<AppHarness>(dirs_);
    // Waits until the app shows its first summary; a failure here, like the skip above, keeps the
    // test body from running.
    ASSERT_TRUE(app_->saw_status("0 locali | 0 sul server | Totale: 0"));
  }

  // Gives null when the window does not appear, so callers assert on the handle before using it.
  HWND open_window() {
    AppHarness::click(app_->main(), id::SETTINGS);
    return wait_window(app_win32::SETTINGS_DIALOG_CLASS, L"Impostazioni");
  }

  // Members are destroyed in reverse order: the app goes first, then the server, then the folders
  // both were given.
  WinTestDirs dirs_;
  std::unique_ptr<LinuxServer> server_;
  std::unique_ptr<AppHarness> app_;
};

TEST_F(SettingsWindowTest, ABadValueIsRefusedInTheOpenWindowAndAGoodOneIsSavedAndClosesIt) {
  HWND dialog = open_window();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowEnabled(app_->main())) << "modal over the main window";
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::SETTINGS_SERVER)), server_->url());
  HWND key = GetDlgItem(dialog, id::SETTINGS_KEY);
  // ES_PASSWORD changes only what is drawn, so the text still reads back in clear and the style is
  // checked apart.
  EXPECT_EQ(text_of(key), server_->key());
  EXPECT_TRUE(GetWindowLongPtrW(key, GWL_STYLE) & ES_PASSWORD) << "the key is masked";
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::SETTINGS_PC_NAME)), "PC-Win");
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::SETTINGS_INTERVAL)), "3600");

  const std::string before = file_text(dirs_.settings() / "config.json");
  const std::vector<std::string> files_before = names_in(dirs_.settings());
  type_into(dialog, id::SETTINGS_PC_NAME, "PC-Studio");
  // The name typed above is acceptable and the interval is not: one bad field must hold back the
  // good one too.
  type_into(dialog, id::SETTINGS_INTERVAL, "2");
  AppHarness::click(dialog, id::SETTINGS_SAVE);
  HWND message = GetDlgItem(dialog, id::SETTINGS_MESSAGE);
  ASSERT_TRUE(wait_until([&] { return text_of(message) == appcore::text::BAD_INTERVAL; }))
      << text_of(message);
  EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "a refused value keeps the window";
  EXPECT_EQ(file_text(dirs_.settings() / "config.json"), before) << "nothing saved";

  // The connection test with the values typed, while the window stays.
  type_into(dialog, id::SETTINGS_INTERVAL, " 120 ");
  // The message control still holds the refusal, so the wait below ends only when the test's own
  // answer replaces it.
  AppHarness::click(dialog, id::SETTINGS_TEST);
  ASSERT_TRUE(wait_until([&] { return text_of(message) == appcore::text::KEY_ACCEPTED; }))
      << text_of(message);
  EXPECT_EQ(file_text(dirs_.settings() / "config.json"), before) << "a test saves nothing";

  AppHarness::click(dialog, id::SETTINGS_SAVE);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_TRUE(IsWindowEnabled(app_->main()));
  ASSERT_TRUE(app_->saw_status(appcore::text::SETTINGS_SAVED));
  const core::Json saved = core::parse_json(file_text(dirs_.settings() / "config.json"));
  EXPECT_EQ(saved["pc_name"], "PC-Studio");
  // Typed as " 120 " with blanks around it, stored as the number 120.
  EXPECT_EQ(saved["sync_interval"], 120);
  EXPECT_EQ(saved["server"], server_->url());
  // Written whole through a temporary file that is gone: the folder holds what it held.
  EXPECT_EQ(names_in(dirs_.settings()), files_before);
  EXPECT_EQ(text_of(app_->control(id::PC_LABEL)), "PC: PC-Studio") << "the header follows";
}

TEST_F(SettingsWindowTest, CancelAndTheCloseBoxChangeNothing) {
  const std::string before = file_text(dirs_.settings() / "config.json");
  HWND dialog = open_window();
  ASSERT_NE(dialog, nullptr);
  type_into(dialog, id::SETTINGS_PC_NAME, "PC-Altro");
  AppHarness::click(dialog, id::SETTINGS_CANCEL);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  dialog = open_window();
  ASSERT_NE(dialog, nullptr);
  // The name typed before Cancel is gone: a new window fills its fields from the settings, not
  // from what the last one held.
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::SETTINGS_PC_NAME)), "PC-Win");
  type_into(dialog, id::SETTINGS_PC_NAME, "PC-Altro");
  // Posted, not sent, so the call returns before the window has closed and the wait is needed.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(file_text(dirs_.settings() / "config.json"), before);
  EXPECT_EQ(text_of(app_->control(id::PC_LABEL)), "PC: PC-Win");
}

}  // namespace
}  // namespace tavorin::test
