// The shell's folder chooser as the app opens it, answered as a user would: the folder typed
// into its name box and "OK" pressed gives that folder; "Cancel" gives none.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app_win32/controls.h"
#include "app_win32/system_dialogs.h"
#include "core/utf16_win.h"
#include "harness.h"

namespace tavorin::app_win32 {
namespace {

namespace fs = std::filesystem;

// Runs the chooser on a thread of its own, as the UI thread runs it.
std::future<std::optional<std::string>> open_chooser(const std::string& title,
                                                     const std::string& start) {
  return std::async(std::launch::async, [title, start] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<std::string> chosen = choose_folder(nullptr, title, start);
    CoUninitialize();
    return chosen;
  });
}

HWND name_box(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM lp) {
        wchar_t cls[32] = L"";
        GetClassNameW(hwnd, cls, 32);
        if (std::wstring(cls) == L"Edit" && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(lp) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(FolderChooser, TheFolderTypedAndConfirmedIsTheAnswerAndCancelGivesNone) {
  test::WinTestDirs dirs;
  const fs::path folder = test::make_project(dirs.work(), "scelta");
  auto answer = open_chooser("Seleziona cartella progetto", dirs.work().string());
  HWND dialog = test::wait_window(L"#32770", L"Seleziona cartella progetto");
  ASSERT_NE(dialog, nullptr);
  HWND box = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (box = name_box(dialog)) != nullptr; }));
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.wstring().c_str()));
  test::press(dialog, IDOK);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::optional<std::string> chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_TRUE(fs::equivalent(fs::path(core::to_wide(*chosen)), folder)) << *chosen;

  answer = open_chooser("Dove importare 'x'?", "");
  dialog = test::wait_window(L"#32770", L"Dove importare 'x'?");
  ASSERT_NE(dialog, nullptr);
  test::press(dialog, IDCANCEL);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get().has_value());
}

}  // namespace
}  // namespace tavorin::app_win32
