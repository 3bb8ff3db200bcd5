// The folder scan on a POSIX file system: names that differ only in case are different files
// (the exclusions match exact names), a link to a file of the folder travels as a link with its
// target's content, every other link and a FIFO are left out, and so is every name the server
// would refuse, which only such a file system can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/digest.h"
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

  const auto files = scan_folder(root).files;
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "link_to_file", "sub/Node_Modules/y.js",
                                             "sub/b.txt", "thumbs.db"}));
  for (const auto& f : files) {
    if (f.path == "link_to_file") {
      EXPECT_EQ(f.hash, "2c1743a391305fbf367df8e4f069f9f9");  // the target's content
      EXPECT_EQ(f.size, 5);
      EXPECT_EQ(f.link, "a.txt");  // its absolute target, as seen from the link's folder
    } else {
      EXPECT_EQ(f.link, "");
    }
  }
}

TEST(ScanFolder, NamesTheServerRefusesAreLeftOutCountedAndLoggedOnceEach) {
  TempDir dir;
  const fs::path root = dir / "proj";
  const fs::path log_file = tavorin::test::capture_log(dir / "log");
  struct Case {
    std::string rel;   // as created, "/" between folders
    std::string line;  // the one log line that must name it
  };
  // A name over 255 bytes or a path over 4096 cannot be made here (NAME_MAX, PATH_MAX): the
  // kernel refuses them before the scan could see one.
  const Case refused[] = {
      {"tab\there.txt", "path \"tab\\x09here.txt\" holds a control character"},
      {"forged\n12:00:00 Sync done.txt",
       "path \"forged\\x0a12:00:00 Sync done.txt\" holds a control character"},
      {"esc\x1b[2J.txt", "path \"esc\\x1b[2J.txt\" holds a control character"},
      {"bad\xff.txt", "path \"bad\\xff.txt\" is not UTF-8 text"},
      {"c:notes.txt", "path \"c:notes.txt\" names a drive"},
      {"\\lead.txt", "path \"\\\\lead.txt\" is not relative"},
      {"sub/trailing\\", "path \"sub/trailing\\\\\" has an empty component"},
      {"sub/..\\up.txt", "path \"sub/..\\\\up.txt\" has a \".\" or \"..\" component"},
      // A folder's name counts for each file below it.
      {"odd\xfe/inner.txt", "path \"odd\\xfe/inner.txt\" is not UTF-8 text"},
      {"big.bin",
       "path \"big.bin\" is 52428801 bytes, over the limit of 52428800; it is left out for its "
       "size"},
  };
  for (const Case& c : refused) write_text(root / c.rel, "x");
  fs::resize_file(root / "big.bin", 52428801);
  write_text(root / "ok.txt", "ok");
  write_text(root / "sub" / "ok.txt", "ok");
  // The user's own filter stays silent, whatever the name.
  write_text(root / "tab\tobject.o", "x");
  write_text(root / "node_modules" / "tab\tdep.js", "x");

  const ScanResult scan = scan_folder(root);
  std::vector<std::string> paths;
  for (const auto& f : scan.files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"ok.txt", "sub/ok.txt"}));
  EXPECT_EQ(scan.excluded, static_cast<std::int64_t>(std::size(refused)));

  const std::string log = tavorin::test::read_text(log_file);
  for (const Case& c : refused) {
    const std::string line = "Left out of the sync: " + c.line + " (in " + root.string() + ")\n";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << log;
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), std::size(refused))
      << log;

  // The next scan in this process (an auto-sync pass) counts them again but logs nothing more.
  EXPECT_EQ(scan_folder(root).excluded, static_cast<std::int64_t>(std::size(refused)));
  EXPECT_EQ(tavorin::test::read_text(log_file), log);
}

// Links are never followed out of the folder: only a link to a file of the folder travels, as
// a link; every other link is left out, counted and named, whatever it points to.
TEST(ScanFolder, OnlyLinksToFilesOfTheFolderTravelTheOthersAreNamed) {
  TempDir dir;
  const fs::path root = dir / "proj";
  const fs::path log_file = tavorin::test::capture_log(dir / "log");
  write_text(root / "notes.md", "notes");
  write_text(root / "docs" / "guide.md", "guide");
  write_text(root / ".env", "DB_PASSWORD=s3cret");
  write_text(dir / "outside" / "id_ed25519", "private key");
  struct Travels {
    std::string rel;
    std::string target;   // as made
    std::string travels;  // as sent
    std::string content;  // what its digest covers
  };
  const Travels travels[] = {
      {"latest", "notes.md", "notes.md", "notes"},
      {"docs/up", "../notes.md", "../notes.md", "notes"},
      {"docs/here", "./guide.md", "./guide.md", "guide"},
      {"absolute", (root / "docs" / "guide.md").string(), "docs/guide.md", "guide"},
      {"docs/absolute", (root / "notes.md").string(), "../notes.md", "notes"},
      {"chain", "latest", "latest", "notes"},  // a link to a link of the folder
  };
  struct LeftOut {
    std::string rel;
    std::string target;
    std::string why;
  };
  const LeftOut left_out[] = {
      {"abs-link", (dir / "outside" / "id_ed25519").string(), "a link out of the project folder"},
      {"escape", "../outside/id_ed25519", "a link out of the project folder"},
      {"docs/escape", "../../outside/id_ed25519", "a link out of the project folder"},
      {"secret", ".env", "a link to an excluded file"},
      {"folder", "docs", "a link to a folder"},
      {"outer-folder", "../outside", "a link to a folder"},
      {"dangling", "missing.md", "a link to nothing"},
      {"loop", "loop", "a link to nothing"},
      {"via-escape", "escape", "a link out of the project folder"},
  };
  for (const auto& t : travels) fs::create_symlink(t.target, root / t.rel);
  for (const auto& l : left_out) fs::create_symlink(l.target, root / l.rel);
  // The user's own filter stays silent for links too.
  fs::create_symlink("../outside", root / "node_modules");

  const ScanResult scan = scan_folder(root);
  std::map<std::string, const FileEntry*> found;
  for (const auto& f : scan.files) found[f.path] = &f;
  for (const auto& t : travels) {
    SCOPED_TRACE(t.rel);
    ASSERT_TRUE(found.contains(t.rel));
    EXPECT_EQ(found[t.rel]->link, t.travels);
    EXPECT_EQ(found[t.rel]->hash, core::md5_hex(t.content));
  }
  EXPECT_EQ(found.size(), std::size(travels) + 2);  // and notes.md, docs/guide.md
  EXPECT_EQ(found["notes.md"]->link, "");
  EXPECT_EQ(scan.excluded, static_cast<std::int64_t>(std::size(left_out)));
  const std::string log = tavorin::test::read_text(log_file);
  for (const auto& l : left_out) {
    const std::string line = "Left out of the sync: path \"" + l.rel + "\" is " + l.why + " (in " +
                             root.string() + ")\n";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  EXPECT_EQ(log.find("private key"), std::string::npos);
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), std::size(left_out))
      << log;
}

}  // namespace tavorin::sync
