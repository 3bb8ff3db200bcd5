// The slug Claude Code gives a Windows folder, under Wine: GetFullPathNameW, then one "-" per
// UTF-16 unit outside A-Z, a-z, 0-9.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "claude/session_dir.h"

namespace fs = std::filesystem;

namespace tavorin {
namespace {

TEST(ClaudeWindows, SlugOfAWindowsPath) {
  struct Case {
    std::wstring in;
    std::string slug;
  };
  const Case cases[] = {
      {L"C:\\Users\\me\\Projects\\web shop", "C--Users-me-Projects-web-shop"},
      {L"C:/Users/me/proj/", "C--Users-me-proj"},
      {L"C:\\Users\\me\\.\\x\\..\\Proj", "C--Users-me-Proj"},
      {L"D:\\Lavoro\\Zo\u00eb", "D--Lavoro-Zo-"},
      {L"D:\\a\U0001F600b", "D--a--b"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_to_slug(c.in), c.slug) << fs::path(c.in).string();

  // A relative folder is taken from the working folder, as GetFullPathNameW does.
  wchar_t cwd[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  EXPECT_EQ(path_to_slug(L"rel"), path_to_slug(std::wstring(cwd) + L"\\rel"));
  EXPECT_EQ(claude_project_path(L"C:/Users/me/proj/").wstring(), L"C:\\Users\\me\\proj");
}

TEST(ClaudeWindows, SessionFolderUnderTheProjectsFolder) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path base =
      fs::path(temp) / ("tavorin-claude-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(base / "C--Users-me-proj");
  auto [dir, slug] = find_claude_dir(L"C:/Users/me/proj/", base);
  EXPECT_EQ(slug, "C--Users-me-proj");
  EXPECT_EQ(dir, base / "C--Users-me-proj");
  fs::remove_all(base);
}

}  // namespace
}  // namespace tavorin
