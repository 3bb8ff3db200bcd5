// Tavorin.exe's "Cronologia" window driven in process under Wine against a tavorin-server on
// the Linux side: the changed file listed, its versions loaded on selection, and "Ripristina"
// putting the chosen version back in the project's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/history_window.h"
#include "core/utf16_win.h"
#include "harness.h"

namespace tavorin::test {
namespace {

namespace id = app_win32::id;

TEST(HistoryWindowTest, TheChangedFileIsListedAndTheChosenVersionComesBack) {
  if (!LinuxServer::program()) GTEST_SKIP() << "TAVORIN_HOST_SERVER is not set";
  // The order of these locals matters: they are destroyed in reverse, so the app ends first, then
  // the server is stopped while its folder, with server.pid, still exists.
  WinTestDirs dirs;
  LinuxServer server(dirs.root() / "server");
  // Another PC pushes two versions of one file.
  const fs::path other = dirs.root() / "other" / "alpha";
  fs::create_directories(other);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // push reads it.
  std::ofstream(other / "notes.txt", std::ios::binary) << "first\n";
  push_from_other_pc(server, dirs.root(), "PC-Other", "alpha", other);
  // The two texts differ in length, 6 and 15 bytes, so the size column can tell the versions apart
  // later.
  std::ofstream(other / "notes.txt", std::ios::binary) << "second, longer\n";
  push_from_other_pc(server, dirs.root(), "PC-Other", "alpha", other);
  const fs::path alpha = dirs.work() / "alpha";
  fs::create_directories(alpha);
  // The local copy equals the newest version, so only a real restore can turn it into the first
  // text.
  std::ofstream(alpha / "notes.txt", std::ios::binary) << "second, longer\n";
  dirs.write_config(config_for(server, {{"alpha", {{"path", alpha.string()}}}}));
  AppHarness app(dirs);
  // The project must be in the list before its row can be selected.
  ASSERT_TRUE(app.saw_status_starting("1 locali"));
  app.select_row(app.control(id::LIST), 0);
  AppHarness::click(app.main(), id::HISTORY);
  // The click is only posted, so the window does not exist yet when it returns and has to be
  // waited for.
  HWND window = wait_window(app_win32::HISTORY_WINDOW_CLASS, L"Cronologia di 'alpha'");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowEnabled(app.main())) << "modal over the main window";
  HWND files = GetDlgItem(window, id::HISTORY_FILES);
  HWND versions = GetDlgItem(window, id::HISTORY_VERSIONS);
  ASSERT_TRUE(wait_until([&] { return AppHarness::rows(files).size() == 1; }));
  EXPECT_EQ(AppHarness::rows(files)[0][0], "notes.txt");
  EXPECT_EQ(AppHarness::rows(files)[0][1], "2 versioni");

  app.select_row(files, 0);
  ASSERT_TRUE(wait_until([&] { return AppHarness::rows(versions).size() == 2; }));
  const auto rows = AppHarness::rows(versions);
  // The newest version comes first: row 0 is the 15-byte text marked as current, row 1 the 6-byte
  // one.
  EXPECT_EQ(rows[0][1], "15 B");
  EXPECT_EQ(rows[0][2], "PC-Other");
  EXPECT_EQ(rows[0][3], "attuale");
  EXPECT_EQ(rows[1][1], "6 B");

  // Row 1 is the older version, the one whose content differs from the file on disk.
  app.select_row(versions, 1);
  AppHarness::click(window, id::HISTORY_RESTORE);
  HWND message = GetDlgItem(window, id::HISTORY_MESSAGE);
  // The file is checked only after the window reports the restore, as the click returns before the
  // work is done.
  ASSERT_TRUE(wait_until([&] {
    return core::to_utf8(app_win32::window_text(message)).find("ripristinato") != std::string::npos;
  })) << core::to_utf8(app_win32::window_text(message));
  EXPECT_EQ(file_text(alpha / "notes.txt"), "first\n");
  EXPECT_TRUE(app.saw_status_starting("'notes.txt' ripristinato alla versione del"));
  // Runs only when the variable names a folder; no expectation depends on the picture.
  if (const char* shots = std::getenv("TAVORIN_SCREENSHOT_DIR")) {
    // The window as drawn, for a person to look at.
    RECT r;
    GetWindowRect(window, &r);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right - r.left, r.bottom - r.top);
    SelectObject(memory, bitmap);
    // From the screen: Wine's PrintWindow leaves the child controls out.
    BitBlt(memory, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = r.right - r.left;
    // A negative height asks for the rows from top to bottom; a positive one would mean bottom-up.
    info.biHeight = -(r.bottom - r.top);
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Each bitmap row is padded to a multiple of 4 bytes: a width of 101 pixels needs 303 bytes
    // and takes (303 + 3) / 4 * 4 = 304.
    std::vector<char> pixels(static_cast<std::size_t>(((r.right - r.left) * 3 + 3) / 4 * 4) *
                             static_cast<std::size_t>(r.bottom - r.top));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(r.bottom - r.top), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4d42;
    // At 24 bits there is no colour table, so the pixels follow the two headers directly, at 14 +
    // 40 = 54 bytes. The writes below must keep that order.
    head.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(fs::path(shots) / "history_window_win32.bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  AppHarness::click(window, id::HISTORY_CLOSE);
  // The main window's state is read once, without waiting, so it must be enabled again by the time
  // this window is gone.
  ASSERT_TRUE(wait_until([&] { return !IsWindow(window); }));
  EXPECT_TRUE(IsWindowEnabled(app.main()));
}

}  // namespace
}  // namespace tavorin::test
