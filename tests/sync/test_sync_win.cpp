// The sync engine's Windows path pieces under Wine: UTF-8 path texts, the link test, links
// left out of the scan, folder listings past MAX_PATH, the stamps of a written file, and the
// Recycle Bin.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "sync/folder_entries.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/scan.h"
#include "sync/trash.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

fs::path scratch_folder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  return fs::path(temp) / ("tavorin-sync-" + std::to_string(GetCurrentProcessId()));
}

TEST(SyncWindowsPaths, Utf8TextsAndBack) {
  const std::string text = "C:\\Progetti\\caff\xC3\xA8\\\xF0\x9F\x98\x80.txt";
  const fs::path p = path_from_utf8(text);
  EXPECT_EQ(p.wstring(), L"C:\\Progetti\\caff\u00e8\\\U0001F600.txt");
  EXPECT_EQ(utf8_text(p), text);

  // A real file of that name: written through the UTF-16 path, found again by listing.
  const fs::path dir = scratch_folder();
  fs::create_directories(dir);
  const fs::path file = dir / path_from_utf8("caff\xC3\xA8 \xF0\x9F\x98\x80.txt");
  std::ofstream(file) << "x";
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir))
    found = found || utf8_text(e.path().filename()) == "caff\xC3\xA8 \xF0\x9F\x98\x80.txt";
  EXPECT_TRUE(found);
  fs::remove_all(dir);
}

// A file the sync removes goes to the Recycle Bin, which then holds one more item; a file that
// is not there is an error.
TEST(SyncWindowsTrash, AFileGoesToTheRecycleBin) {
  const fs::path dir = scratch_folder();
  fs::create_directories(dir);
  const fs::path file = dir / path_from_utf8("caff\xC3\xA8 note.txt");
  std::ofstream(file) << "to the bin";
  wchar_t root[MAX_PATH];
  ASSERT_TRUE(GetVolumePathNameW(file.c_str(), root, MAX_PATH));
  SHQUERYRBINFO before{};
  before.cbSize = sizeof before;
  ASSERT_EQ(SHQueryRecycleBinW(root, &before), S_OK);
  move_to_trash(file);
  EXPECT_FALSE(fs::exists(file));
  SHQUERYRBINFO after{};
  after.cbSize = sizeof after;
  ASSERT_EQ(SHQueryRecycleBinW(root, &after), S_OK);
  EXPECT_EQ(after.i64NumItems, before.i64NumItems + 1);
  EXPECT_THROW(move_to_trash(dir / "missing.txt"), std::runtime_error);
  fs::remove_all(dir);
}

TEST(SyncWindowsPaths, LinkTest) {
  const fs::path dir = scratch_folder();
  fs::create_directories(dir / "real");
  std::ofstream(dir / "file.txt") << "x";
  EXPECT_FALSE(is_link(dir / "file.txt"));
  EXPECT_FALSE(is_link(dir / "real"));
  EXPECT_FALSE(is_link(dir / "missing"));

  const fs::path link = dir / "link";
  if (!CreateSymbolicLinkW(
          link.c_str(), (dir / "real").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    fs::remove_all(dir);
    GTEST_SKIP() << "this system does not report links as reparse points";
  }
  EXPECT_TRUE(is_link(link));

  // This PC makes no links, so its scan sends none: each is left out, counted and named.
  EXPECT_FALSE(can_make_links());
  const bool file_link =
      CreateSymbolicLinkW((dir / "file-link").c_str(), (dir / "file.txt").c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  const ScanResult scan = scan_folder(dir);
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].path, "file.txt");
  EXPECT_EQ(scan.excluded, file_link ? 2 : 1);
  if (file_link) DeleteFileW((dir / "file-link").c_str());
  RemoveDirectoryW(link.c_str());
  fs::remove_all(dir);
}

TEST(SyncWindowsPaths, FolderEntriesGiveTheirTypesPastMaxPath) {
  const fs::path dir = scratch_folder();
  fs::path deep = dir;
  for (wchar_t c = L'a'; c < L'a' + 7; ++c) deep /= std::wstring(40, c);
  ASSERT_GT(deep.native().size(), 300u);
  fs::create_directories(deep / "sub");
  std::ofstream(deep / "f.txt") << "x";
  std::vector<FolderEntry> entries = folder_entries(deep);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, deep / "f.txt");
  EXPECT_TRUE(entries[0].regular && !entries[0].directory && !entries[0].link);
  EXPECT_EQ(entries[1].path, deep / "sub");
  EXPECT_TRUE(entries[1].directory && !entries[1].regular && !entries[1].link);
  EXPECT_TRUE(file_stamp(deep / "f.txt").ok);
  EXPECT_EQ(file_hash(deep / "f.txt"), "9dd4e461268c8034f5c8564e155c67a6");
  EXPECT_TRUE(folder_entries(dir / "missing").empty());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The stamp a new file's writer reads through its own handle is the one every later look finds:
// a stat by name and the folder's enumeration agree on size, time and file ID, also once the
// file is renamed into place. Were they to differ, every sync after a pull would read each
// pulled file again.
TEST(SyncWindowsPaths, AWrittenFilesStampIsTheOneEveryLookFinds) {
  const fs::path dir = scratch_folder() / "stamps";
  fs::create_directories(dir);
  const fs::path target = dir / "nota.txt";
  struct Case {
    std::optional<std::int64_t> mtime_ns;
  } cases[] = {
      {1'700'000'000'123'456'700},  // in the 100 ns steps the disk keeps
      {-86'400'000'000'000},        // before 1970
      {std::nullopt},               // the time of the write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtime_ns ? std::to_string(*c.mtime_ns) : "no time");
    fs::remove(target);  // the previous case's
    const core::WrittenBeside written =
        core::write_beside_unflushed(target, "contenuto", core::FileAccess::as_before, c.mtime_ns);
    EXPECT_TRUE(written.time_set);
    ASSERT_TRUE(written.stamped);
    EXPECT_EQ(written.size, 9);
    if (c.mtime_ns) {
      EXPECT_EQ(written.mtime_ns, *c.mtime_ns);
    }
    for (const fs::path& at : {written.temp, target}) {
      if (at == target) {
        ASSERT_TRUE(MoveFileExW(written.temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
      }
      const FileStamp by_name = file_stamp(at);
      ASSERT_TRUE(by_name.ok) << at;
      EXPECT_EQ(by_name.size, written.size);
      EXPECT_EQ(by_name.mtime_ns, written.mtime_ns);
      EXPECT_EQ(by_name.file_id, written.file_id);
      const std::vector<FolderEntry> entries = folder_entries(dir);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].path, at);
      EXPECT_EQ(entries[0].stamp.size, written.size);
      EXPECT_EQ(entries[0].stamp.mtime_ns, written.mtime_ns);
      EXPECT_EQ(entries[0].stamp.file_id, written.file_id);
    }
    EXPECT_EQ(file_hash(target), "91ffd6a47c403569783b7ae1a5346095");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tavorin::sync
