// The extended-length form of full paths, and os_path's threshold.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_dir.h"
#include "core/long_path.h"

namespace tavorin::core {
namespace {

TEST(LongPath, ExtendedLengthFormOfEachKindOfPath) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  const Case cases[] = {
      {L"C:\\Users\\me\\progetti\\a.txt", L"\\\\?\\C:\\Users\\me\\progetti\\a.txt"},
      {L"z:/mixed\\slashes/x", L"\\\\?\\z:\\mixed\\slashes\\x"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\dir\\f", L"\\\\?\\UNC\\server\\share\\dir\\f"},
      {L"//server/share/f", L"\\\\?\\UNC\\server\\share\\f"},
      // Already extended, or a device: as they are.
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\s\\h\\x", L"\\\\?\\UNC\\s\\h\\x"},
      {L"\\\\.\\pipe\\tavorin", L"\\\\.\\pipe\\tavorin"},
      // Not full paths: the form would take them literally, so they stay.
      {L"relative\\x", L"relative\\x"},
      {L"\\rooted\\x", L"\\rooted\\x"},
      {L"C:drive-relative", L"C:drive-relative"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(extended_length_form(c.in), c.out);
}

TEST(LongPath, OsPathLeavesShortPathsAlone) {
  const std::filesystem::path short_path = std::filesystem::path("dir") / "file.txt";
  EXPECT_EQ(os_path(short_path), short_path);
#ifdef _WIN32
  const std::wstring folder = L"C:\\" + std::wstring(300, L'd');
  EXPECT_EQ(os_path(folder + L"\\f.txt").native(), L"\\\\?\\" + folder + L"\\f.txt");
  EXPECT_EQ(os_path(folder + L"\\sub\\..\\f.txt").native(), L"\\\\?\\" + folder + L"\\f.txt");
#else
  const std::string long_path = "/" + std::string(300, 'd') + "/f.txt";
  EXPECT_EQ(os_path(long_path), long_path);
#endif
}

TEST(LongPath, FoldersPastMaxPathAreMadeAndSeen) {
  test::TempDir dir;
  std::filesystem::path deep = dir.path();
  for (char c = 'a'; c < 'a' + 7; ++c) deep /= std::string(40, c);
  EXPECT_FALSE(path_exists(deep));
  create_folders(deep / "x");
  EXPECT_TRUE(path_exists(deep / "x"));
  create_folders(deep / "x");  // already there: nothing to do
  std::ofstream(os_path(deep / "file"), std::ios::binary) << "x";
  EXPECT_TRUE(path_exists(deep / "file"));
  EXPECT_THROW(create_folders(deep / "file" / "sub"), std::filesystem::filesystem_error);
  std::error_code ec;
  std::filesystem::remove_all(dir.path() / std::string(40, 'a'), ec);
}

}  // namespace
}  // namespace tavorin::core
