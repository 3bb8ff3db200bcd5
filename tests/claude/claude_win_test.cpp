// Windows: slugs of GetFullPathNameW paths, the lookup with drive letters and backslashes, and
// history lines ending in CR LF.
#include <chrono>

#include <gtest/gtest.h>

#include "claude/history.h"
#include "claude/session_dir.h"
#include "core/log.h"
#include "temp_dir.h"

namespace tavorin::claude {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

fs::path u8(const char8_t* text) {
  return fs::path(text);
}

TEST(PathToSlugWin, FullPathNamesAndUtf16Units) {
  struct Case {
    fs::path path;
    std::string slug;
  };
  const Case cases[] = {
      {u8(u8"C:\\Work\\my app"), "C--Work-my-app"},
      {u8(u8"C:\\Work\\citt\u00e0"), "C--Work-citt-"},
      {u8(u8"C:/Work/shop"), "C--Work-shop"},
      {u8(u8"C:\\Work\\shop\\"), "C--Work-shop"},
      {u8(u8"C:\\Work\\.\\x\\..\\shop"), "C--Work-shop"},
      {u8(u8"C:\\a\U0001F600"), "C--a--"},
      {u8(u8"C:\\"), "C--"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_slug(c.path), c.slug) << c.slug;

  // Past 200 units: cut, then the Java hash of the full path (computed independently).
  std::u8string long_a = u8"C:\\" + std::u8string(250, u8'a');
  EXPECT_EQ(path_to_slug(fs::path(long_a)), "C--" + std::string(197, 'a') + "-hltyrp");
  std::u8string long_e = u8"D:\\Proj\\";
  for (int i = 0; i < 220; ++i) long_e += u8"\u00e8";
  EXPECT_EQ(path_to_slug(fs::path(long_e)), "D--Proj-" + std::string(192, '-') + "-gkmrc7");
}

TEST(FindClaudeDirWin, SuffixStepWithDrivesAndBackslashes) {
  struct Case {
    const char* what;
    fs::path local_path;
    std::string entry;
    bool found;
  };
  const Case cases[] = {
      {"same folder name on another PC", u8(u8"D:\\Dev\\my app"), "C--Users-x-my-app", true},
      {"no boundary before the suffix", u8(u8"D:\\app"), "C--Users-x-webapp", false},
      {"trailing separator", u8(u8"D:\\Dev\\my app\\"), "C--Users-x-my-app", false},
      {"drive root", u8(u8"D:\\"), "C--Users-x-D", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path base = tmp.path() / "projects";
    fs::create_directories(base / c.entry);
    auto [dir, slug] = find_claude_dir(c.local_path, base);
    EXPECT_EQ(slug, path_to_slug(c.local_path)) << c.what;
    EXPECT_EQ(dir, base / (c.found ? c.entry : slug)) << c.what;
  }
}

TEST(HistoryWin, LinesEndInCrLfAndCarryTheBackslashPath) {
  TempDir tmp;
  core::log::open(tmp.path() / "app.log");
  fs::path sessions = tmp.path() / "sessions";
  fs::path file = sessions / "7f3e-demo.jsonl";
  write_file(file, "{\"type\": \"user\", \"message\": {\"content\": \"Fix the login form\"}}\r\n");
  auto t =
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1718000000000));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
  fs::path history = tmp.path() / "history.jsonl";
  write_file(history, "{\"sessionId\": \"old\", \"project\": \"C:\\\\x\"}");  // no line end

  update_history_for_sessions(u8(u8"C:/Work/shop/"), sessions, history);
  EXPECT_EQ(
      read_file(history),
      "{\"sessionId\": \"old\", \"project\": \"C:\\\\x\"}\r\n"
      "{\"display\": \"Fix the login form\", \"pastedContents\": {}, \"timestamp\": "
      "1718000000000, \"project\": \"C:\\\\Work\\\\shop\", \"sessionId\": \"7f3e-demo\"}\r\n");
  core::log::open(tmp.path() / "after.log");
}

}  // namespace
}  // namespace tavorin::claude
