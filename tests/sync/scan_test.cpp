// The folder scan: exclusion rules, the walk's order and limits, and parallel digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/digest.h"
#include "sync/scan.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using tavorin::test::TempDir;
using tavorin::test::write_text;

namespace {

// Keeps the order in which the scan returned the files, so a caller can check positions as well as
// membership.
std::vector<std::string> paths_of(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(IsExcluded, TableOfRules) {
  struct Case {
    const char* rel;
    bool excluded;
  };
  // IgnoreRules::none() leaves just the built-in rules to be tested. Whole names match by exact
  // case ("Thumbs.db" but not "thumbs.db"), while extensions match in either case ("SETUP.EXE",
  // "lib.Dll"). A backslash separates folders too, so "a\build\x.c" lies below "build". A name
  // that is nothing but dots and an extension, such as ".zip" or "..zip", counts as having no
  // extension and stays in.
  const Case cases[] = {
      {"src/node_modules/x.js", true},
      {"src/Node_Modules/x.js", false},
      {"a\\build\\x.c", true},
      {"deep/a/.git/config", true},
      {"build", false},  // a file named like an excluded directory
      {"Thumbs.db", true},
      {"sub/.env", true},
      {".env.local", true},
      {".DS_Store", true},
      {"thumbs.db", false},
      {".env.production", false},
      {"SETUP.EXE", true},
      {"lib.Dll", true},
      {"backup.tar.gz", true},
      {"x.class", true},
      {".zip", false},
      {"..zip", false},
      {".gz", false},
      {"archive.tar", true},
      {"notes.md", false},
      {"Makefile", false},
      {"sub/.tavorin-tmp-1f-0", true},
      {".tavorin-tmp-notes.md", false},  // the user's own file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_excluded(c.rel, IgnoreRules::none()), c.excluded) << c.rel;
  }
}

TEST(FileHash, StreamsEveryChunkAndFailsOnMissingFile) {
  TempDir dir;
  write_text(dir / "alpha", "alpha");
  EXPECT_EQ(file_hash(dir / "alpha"), "2c1743a391305fbf367df8e4f069f9f9");
  write_text(dir / "empty", "");
  // A file without bytes is no error: it gets the MD5 of empty input.
  EXPECT_EQ(file_hash(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  // Three full chunks and 5 bytes more: the digest must carry on from chunk to chunk and take just
  // 5 bytes from the last read. Random bytes make the chunks differ, so one that is skipped or
  // repeated changes the result, and the fixed seed gives the same file in each run.
  std::string content(DIGEST_CHUNK_SIZE * 3 + 5, '\0');
  std::mt19937 rng(7);
  for (char& c : content) c = static_cast<char>(rng());
  write_text(dir / "multi", content);
  EXPECT_EQ(file_hash(dir / "multi"), core::md5_hex(content));
  // Unlike scan_folder, which gives an empty list for a missing folder, a missing file is an
  // exception here.
  EXPECT_THROW(file_hash(dir / "missing"), std::runtime_error);
}

TEST(ScanFolder, ExclusionsAndOrder) {
  TempDir dir;
  const fs::path root = dir / "proj";
  write_text(root / "a.txt", "alpha");
  write_text(root / "Thumbs.db", "x");
  write_text(root / "app.EXE", "x");
  write_text(root / ".tavorin-tmp-0-1", "unfinished pull");
  write_text(root / "sub" / "b.txt", "b");
  write_text(root / "sub" / "node_modules" / "x.js", "x");
  write_text(root / "sub" / "deeper" / "c.txt", "c");
  write_text(root / "build" / "out.txt", "x");
  write_text(root / ".git" / "HEAD", "x");

  const auto files = scan_folder(root).files;
  const auto paths = paths_of(files);
  const std::vector<std::string> expected = {"a.txt", "sub/b.txt", "sub/deeper/c.txt"};
  // The expected paths are distinct, so an equal count together with the presence of each one also
  // proves that no other file got in.
  EXPECT_EQ(paths.size(), expected.size()) << testing::PrintToString(paths);
  for (const auto& p : expected) EXPECT_TRUE(has(paths, p)) << p;

  // A directory's files come before those of its sub-directories, at every level.
  auto index = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(index("a.txt"), index("sub/b.txt"));
  EXPECT_LT(index("sub/b.txt"), index("sub/deeper/c.txt"));

  for (const auto& f : files) {
    if (f.path == "sub/deeper/c.txt") {
      EXPECT_EQ(f.full, root / "sub" / "deeper" / "c.txt");
      EXPECT_EQ(f.hash, core::md5_hex("c"));
      EXPECT_EQ(f.size, 1);
    }
  }
}

// The rules see paths relative to the scanned root. Here that is "main.c", so the root's own name
// "build" plays no part, though a sub-folder of that name would be left out.
TEST(ScanFolder, FolderItselfNamedLikeAnExcludedDirectoryIsScanned) {
  TempDir dir;
  write_text(dir / "build" / "main.c", "int main;");
  EXPECT_EQ(paths_of(scan_folder(dir / "build").files), std::vector<std::string>{"main.c"});
}

TEST(ScanFolder, MissingFolderOrFileGivesNothing) {
  TempDir dir;
  write_text(dir / "file.txt", "x");
  EXPECT_TRUE(scan_folder(dir / "nope").files.empty());
  EXPECT_TRUE(scan_folder(dir / "file.txt").files.empty());
}

TEST(ScanFolder, SizeLimitIsInclusive) {
  TempDir dir;
  const fs::path root = dir / "p";
  fs::create_directories(root);
  write_text(root / "at_limit.bin", "");
  // Growing an empty file fills it with zero bytes, which is why the digest expected below is that
  // of 52428800 zeros. The limit is 50 * 1024 * 1024 bytes, and one byte more leaves the file out
  // and counts it in `excluded`.
  fs::resize_file(root / "at_limit.bin", 52428800);
  write_text(root / "over_limit.bin", "");
  fs::resize_file(root / "over_limit.bin", 52428801);
  const ScanResult scan = scan_folder(root);
  const auto& files = scan.files;
  // Fatal on a mismatch, because files[0] is read below.
  ASSERT_EQ(paths_of(files), std::vector<std::string>{"at_limit.bin"});
  EXPECT_EQ(scan.excluded, 1);
  EXPECT_EQ(files[0].size, 52428800);
  EXPECT_EQ(files[0].hash, core::md5_hex(std::string(52428800, '\0')));
}

TEST(ScanFolder, ParallelDigestsKeepTheWalkOrder) {
  TempDir dir;
  const fs::path root = dir / "tree";
  std::mt19937 rng(42);
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 400; ++i) {
    // Spreads the 400 files over 7 * 3 = 21 folders; i = 22, for example, becomes "d1/e1/f22.dat".
    // The number in the name keeps the paths unique, so `contents` ends up with 400 entries.
    const std::string rel = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" +
                            std::to_string(i) + ".dat";
    std::string content(rng() % 40000, '\0');
    for (char& c : content) c = static_cast<char>(rng());
    write_text(root / rel, content);
    contents[rel] = content;
  }
  // The scan with one thread is the reference for the order. Its digests are checked against the
  // written contents too, so the two scans cannot pass by being wrong in the same way.
  const auto single = scan_folder(root, ScanOptions{.digest_threads = 1}).files;
  const auto parallel = scan_folder(root, ScanOptions{.digest_threads = 8}).files;
  ASSERT_EQ(single.size(), contents.size());
  ASSERT_EQ(parallel.size(), single.size());
  for (std::size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(parallel[i].path, single[i].path);
    EXPECT_EQ(parallel[i].full, single[i].full);
    EXPECT_EQ(parallel[i].size, single[i].size);
    EXPECT_EQ(parallel[i].hash, single[i].hash);
    EXPECT_EQ(single[i].hash, core::md5_hex(contents[single[i].path]));
  }
}

}  // namespace tavorin::sync
