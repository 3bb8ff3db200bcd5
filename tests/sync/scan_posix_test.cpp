// The folder scan on a POSIX file system: names that differ only in case are different files
// (the exclusions match exact names), a link to a file is scanned as its target's content, and a
// link to a folder, a dangling link and a FIFO are left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sync/scan.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using tavorin::test::TempDir;
using tavorin::test::write_text;

TEST(ScanFolder, CaseOfNamesLinksAndSpecialFiles) {
  TempDir dir;
  const fs::path root = dir / "proj";
  write_text(root / "a.txt", "alpha");
  write_text(root / "Thumbs.db", "x");
  write_text(root / "thumbs.db", "x");
  write_text(root / "sub" / "b.txt", "b");
  write_text(root / "sub" / "node_modules" / "x.js", "x");
  write_text(root / "sub" / "Node_Modules" / "y.js", "y");
  write_text(dir / "outside" / "secret.txt", "outside");
  fs::create_directory_symlink(dir / "outside", root / "link_to_dir");
  fs::create_symlink(root / "a.txt", root / "link_to_file");
  fs::create_symlink(root / "missing", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  const auto files = scan_folder(root);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "link_to_file", "sub/Node_Modules/y.js",
                                             "sub/b.txt", "thumbs.db"}));
  for (const auto& f : files) {
    if (f.path == "link_to_file") {
      EXPECT_EQ(f.hash, "2c1743a391305fbf367df8e4f069f9f9");  // the target's content
      EXPECT_EQ(f.size, 5);
    }
  }
}

}  // namespace tavorin::sync
