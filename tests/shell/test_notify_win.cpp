// win_notify under Wine: the record as declared, and (with a display) the icon's life.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "shell/notify.h"
#include "shell/notify_record_win.h"

namespace fs = std::filesystem;

namespace tavorin::shell {
namespace {

std::wstring field(const WCHAR* f) {
  return std::wstring(f);
}

TEST(NotifyRecord, FieldsAsDeclared) {
  const NOTIFYICONDATA rec = make_notify_record(std::string(70, 't'), std::string(300, 'm'), true);
  EXPECT_EQ(rec.cbSize, NOTIFYICONDATAW_V2_SIZE);
  EXPECT_EQ(rec.hWnd, nullptr);
  EXPECT_EQ(rec.uID, 19850u);
  EXPECT_EQ(rec.uFlags, 22u);
  EXPECT_EQ(rec.uCallbackMessage, 0u);
  EXPECT_NE(rec.hIcon, nullptr);
  EXPECT_EQ(rec.hIcon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
  EXPECT_EQ(field(rec.szTip), L"Tavorin");
  EXPECT_EQ(rec.dwState, 0u);
  EXPECT_EQ(rec.dwStateMask, 0u);
  EXPECT_EQ(field(rec.szInfo), std::wstring(255, L'm'));
  EXPECT_EQ(rec.uVersion, 0u);
  EXPECT_EQ(field(rec.szInfoTitle), std::wstring(63, L't'));
  EXPECT_EQ(rec.dwInfoFlags, 1u);  // NIIF_INFO

  const NOTIFYICONDATA warn =
      make_notify_record(std::string(63, 'a'), std::string(255, 'b'), false);
  EXPECT_EQ(warn.dwInfoFlags, 2u);  // NIIF_WARNING
  EXPECT_EQ(warn.hIcon, rec.hIcon) << "the area icon is the information icon either way";
  EXPECT_EQ(field(warn.szInfoTitle), std::wstring(63, L'a'));
  EXPECT_EQ(field(warn.szInfo), std::wstring(255, L'b'));

  // Code points, not bytes: "è" is two bytes of UTF-8 and one character of the field.
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\xC3\xA8";
  EXPECT_EQ(field(make_notify_record(accented, "x", true).szInfoTitle), std::wstring(63, L'\xE8'));
  // Characters beyond the BMP: the field still ends in its zero, no half pair.
  std::string smiles;
  for (int i = 0; i < 63; ++i) smiles += "\xF0\x9F\x98\x80";
  const std::wstring cut = field(make_notify_record(smiles, "x", true).szInfoTitle);
  EXPECT_EQ(cut.size(), 62u);
  EXPECT_TRUE(cut.back() >= 0xDC00 && cut.back() <= 0xDFFF);
}

// Whether the icon of our identity is in the notification area: a modify succeeds only then.
bool icon_present() {
  NOTIFYICONDATA probe = make_notify_record("probe", "probe", true);
  probe.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, reinterpret_cast<NOTIFYICONDATAW*>(&probe)) != FALSE;
}

TEST(Notify, IconAddedThenRemovedFiveSecondsLater) {
  wchar_t display[256];
  if (!GetEnvironmentVariableW(L"DISPLAY", display, 256))
    GTEST_SKIP() << "no display: the notification area needs one (run under xvfb-run)";
  const fs::path log_file =
      fs::temp_directory_path() / ("tavorin-notify-" + std::to_string(GetCurrentProcessId()));
  core::log::open(log_file);
  core::log::set_stderr_copy(false);
  ASSERT_FALSE(icon_present());

  using namespace std::chrono;
  const auto start = steady_clock::now();
  win_notify("Tavorin", "Server offline", false);
  EXPECT_TRUE(icon_present());
  std::this_thread::sleep_until(start + seconds(2));
  win_notify("Tavorin", "Server di nuovo online");  // same identity: same icon
  std::this_thread::sleep_until(start + milliseconds(4000));
  EXPECT_TRUE(icon_present());
  // The first call's removal takes the icon; the second's finds nothing and stays silent.
  std::this_thread::sleep_until(start + milliseconds(6000));
  EXPECT_FALSE(icon_present());
  std::this_thread::sleep_until(start + milliseconds(7800));
  EXPECT_FALSE(icon_present());

  core::log::open(fs::temp_directory_path() / "tavorin-notify-end.log");
  std::ifstream in(log_file);
  std::string line;
  EXPECT_FALSE(std::getline(in, line)) << "unexpected log line: " << line;
  in.close();
  fs::remove(log_file);
}

}  // namespace
}  // namespace tavorin::shell
