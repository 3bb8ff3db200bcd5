// Deletions that travel between simulated PCs through a real tavorin-server, for a project whose
// deletions are on: what one PC deletes, renames or moves is the same on the other, the removed
// files wait in that PC's trash, an edit wins over a deletion whatever the order, and a mass
// deletion waits for consent. With deletions off a deleted file comes back, as it always did.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "claude/session_dir.h"
#include "core/digest.h"
#include "in_process_server.h"
#include "server/sync_server.h"
#include "sync/deletions.h"
#include "sync/project_options.h"
#include "sync/project_sync.h"
#include "sync/quiet_check.h"
#include "sync/trash.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

// Every file under `root` by relative path, with its content; folders as "name/". A .git
// folder is left out, as the sync leaves it out.
std::map<std::string, std::string> tree_with_folders(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& e = *it;
    if (e.path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = read_text(e.path());
    }
  }
  return out;
}

// The trashed files by name, each with the path its info entry says it came from.
std::map<std::string, std::string> trashed(const fs::path& trash) {
  std::map<std::string, std::string> out;
  if (!fs::exists(trash / "files")) return out;
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    const std::string name = e.path().filename().string();
    const std::string info = read_text(trash / "info" / (name + ".trashinfo"));
    const auto at = info.find("Path=");
    out[name] = at == std::string::npos ? "" : info.substr(at + 5, info.find('\n', at) - at - 5);
  }
  return out;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Deletions : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("XDG_DATA_HOME");
    log_file = capture_log(dir.path());
    server_ = start_sync_server(dir.path());
    a = std::make_unique<Pc>(dir.path(), server_->base_url(), "PC-A");
    b = std::make_unique<Pc>(dir.path(), server_->base_url(), "PC-B");
  }
  // Both PCs hold `files` in step, with the project's deletions as `on`.
  void start_with(const std::map<std::string, std::string>& files, bool on = true) {
    for (const auto& [path, content] : files) write_text(a->folder / path, content);
    a->sync();
    if (on) set_project_option(a->cfg, "proj", "deletions", true);
    b->sync();
    ASSERT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  }
  std::string log_text() const { return read_text(log_file); }

  TempDir dir;
  fs::path log_file;
  std::unique_ptr<server::SyncServer> server_;
  std::unique_ptr<Pc> a, b;
};

}  // namespace

TEST(MassDeletion, MoreThanAQuarterAndMoreThanTwentyFiles) {
  struct Case {
    std::int64_t deletions, files;
    bool mass;
  };
  const Case cases[] = {
      {20, 20, false}, {21, 84, false},  {21, 83, true},  {21, 21, true},
      {80, 100, true}, {25, 100, false}, {26, 100, true}, {0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_mass_deletion(c.deletions, c.files), c.mass) << c.deletions << " of " << c.files;
  }
}

TEST_F(Deletions, DeletedRenamedAndMovedFilesLeaveBothTreesEqualAndTheOldOnesInTheTrash) {
  start_with({{"README.md", "readme"},
              {"old.txt", "old"},
              {"src/lib/a.cpp", "a"},
              {"src/lib/b.cpp", "b"},
              {"src/lib/deep/c.cpp", "c"},
              {"docs/x.md", "x"},
              {"keep.txt", "keep"}});
  fs::rename(a->folder / "README.md", a->folder / "LEGGIMI.md");
  fs::rename(a->folder / "src" / "lib", a->folder / "src" / "utils");
  fs::remove(a->folder / "old.txt");
  fs::remove_all(a->folder / "docs");
  const SyncResult ra = a->sync();
  EXPECT_EQ(ra.deleted, 6) << to_text(ra);
  EXPECT_EQ(ra.pushed_files, 4) << to_text(ra);
  // The agreed digests of what is gone are dropped: a second sync has nothing to do.
  const SyncResult again = a->sync();
  EXPECT_EQ(to_text(again), to_text(SyncResult{}));

  const SyncResult rb = b->sync();
  EXPECT_EQ(rb.deleted, 6) << to_text(rb);
  EXPECT_EQ(rb.pulled_files, 4) << to_text(rb);
  // The folders emptied by the removals went with them.
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  EXPECT_FALSE(fs::exists(b->folder / "docs"));
  EXPECT_FALSE(fs::exists(b->folder / "src" / "lib"));
  const fs::path bf = b->folder;
  EXPECT_EQ(trashed(b->trash()),
            (std::map<std::string, std::string>{{"README.md", (bf / "README.md").string()},
                                                {"a.cpp", (bf / "src/lib/a.cpp").string()},
                                                {"b.cpp", (bf / "src/lib/b.cpp").string()},
                                                {"c.cpp", (bf / "src/lib/deep/c.cpp").string()},
                                                {"old.txt", (bf / "old.txt").string()},
                                                {"x.md", (bf / "docs/x.md").string()}}));
  EXPECT_EQ(read_text(b->trash() / "files" / "x.md"), "x");
  // PC-A holds nothing it would bring back, and has no trash of its own: it deleted itself.
  EXPECT_EQ(to_text(a->sync()), to_text(SyncResult{}));
  EXPECT_FALSE(fs::exists(a->trash()));
  const std::string log = log_text();
  EXPECT_NE(log.find("Deleted on the server: proj src/lib/deep/c.cpp (deleted here)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Moved to the trash: proj docs/x.md (deleted on another PC)"),
            std::string::npos)
      << log;
}

// Only the folders a removal leaves empty go: one that still holds a file the sync leaves out
// (this PC's .env) stays with it, and so does the project's folder itself.
TEST_F(Deletions, AFolderThatStillHoldsALeftOutFileStays) {
  start_with({{"conf/app.ini", "ini"}, {"only.txt", "only"}});
  write_text(b->folder / "conf" / ".env", "SECRET=1");
  fs::remove_all(a->folder / "conf");
  fs::remove(a->folder / "only.txt");
  a->sync();
  EXPECT_EQ(b->sync().deleted, 2);
  EXPECT_EQ(tree_with_folders(b->folder),
            (std::map<std::string, std::string>{{"conf/", ""}, {"conf/.env", "SECRET=1"}}));
  EXPECT_TRUE(fs::is_directory(b->folder));
  EXPECT_TRUE(fs::is_directory(a->folder));
}

// An edit wins over a deletion of the same file on another PC, whichever syncs first.
TEST_F(Deletions, AnEditBeatsADeletionInEitherOrder) {
  for (const bool edit_first : {true, false}) {
    SCOPED_TRACE(edit_first ? "the edit synced first" : "the deletion synced first");
    const std::string name = edit_first ? "first.txt" : "second.txt";
    if (edit_first) {
      start_with({{name, "v1"}});
    } else {
      write_text(a->folder / name, "v1");
      a->sync();
      b->sync();
    }
    write_text(a->folder / name, "edited on A");
    fs::remove(b->folder / name);
    if (edit_first) {
      a->sync();
      EXPECT_EQ(b->sync().deleted, 0);
    } else {
      EXPECT_EQ(b->sync().deleted, 1);
      EXPECT_EQ(a->sync().deleted, 0);
      b->sync();
    }
    EXPECT_EQ(read_text(a->folder / name), "edited on A");
    EXPECT_EQ(read_text(b->folder / name), "edited on A");
    EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  }
}

// The other PC removes only what it holds at the deleted version: an edit it made meanwhile is
// kept and pushed, and arrives back on the PC that deleted.
TEST_F(Deletions, AFileChangedOnThePcThatDidNotDeleteItIsKeptAndSent) {
  start_with({{"notes.md", "v1"}});
  fs::remove(a->folder / "notes.md");
  a->sync();
  write_text(b->folder / "notes.md", "v2 written on B");
  const SyncResult rb = b->sync();
  EXPECT_EQ(rb.deleted, 0);
  EXPECT_EQ(rb.pushed_files, 1);
  a->sync();
  EXPECT_EQ(read_text(a->folder / "notes.md"), "v2 written on B");
  EXPECT_TRUE(trashed(b->trash()).empty());
}

// A git branch switched to and back on one PC: the branch's own files come and go on the other,
// and the same content coming back after a deletion is taken as new, never trashed again.
TEST_F(Deletions, AGitBranchSwitchAndBackLeavesBothTreesEqual) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git here";
  const std::string git = "git -C '" + a->folder.string() +
                          "' -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
  write_text(a->folder / "main.txt", "main\n");
  write_text(a->folder / "shared.txt", "on main\n");
  run(git + "init -q");
  run(git + "add -A");
  run(git + "commit -qm main");
  run(git + "checkout -qb feature");
  write_text(a->folder / "feature.txt", "feature\n");
  write_text(a->folder / "src" / "feature" / "f.py", "f\n");
  write_text(a->folder / "shared.txt", "on feature\n");
  run(git + "add -A");
  run(git + "commit -qm feature");
  start_with({});
  EXPECT_EQ(read_text(b->folder / "feature.txt"), "feature\n");

  run(git + "checkout -q main");
  a->sync();
  EXPECT_EQ(b->sync().deleted, 2);
  EXPECT_FALSE(fs::exists(b->folder / "feature.txt"));
  EXPECT_FALSE(fs::exists(b->folder / "src"));
  EXPECT_EQ(read_text(b->folder / "shared.txt"), "on main\n");

  run(git + "checkout -q feature");
  a->sync();
  EXPECT_EQ(b->sync().deleted, 0);
  EXPECT_EQ(read_text(b->folder / "feature.txt"), "feature\n");
  run(git + "checkout -q main");
  a->sync();
  b->sync();
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  EXPECT_EQ(to_text(a->sync()), to_text(SyncResult{}));
}

TEST_F(Deletions, WithDeletionsOffADeletedFileComesBackAsItAlwaysDid) {
  start_with({{"a.txt", "a"}, {"dir/b.txt", "b"}}, /*on=*/false);
  fs::remove(a->folder / "a.txt");
  fs::remove(b->folder / "dir" / "b.txt");
  const SyncResult ra = a->sync();
  EXPECT_EQ(ra.deleted, 0);
  EXPECT_EQ(ra.pulled_files, 1);
  EXPECT_EQ(b->sync().pulled_files, 1);  // PC-B's own deletion is not sent either
  a->sync();
  b->sync();
  for (const Pc* pc : {a.get(), b.get()}) {
    EXPECT_EQ(read_text(pc->folder / "a.txt"), "a");
    EXPECT_EQ(read_text(pc->folder / "dir" / "b.txt"), "b");
  }
  EXPECT_EQ(log_text().find("Deleted"), std::string::npos);
}

// 80 of 100 files deleted at once: nothing is deleted, on the server or on the other PC, and
// nothing deleted comes back either, until the user allows it on each PC.
TEST_F(Deletions, AMassDeletionWaitsForConsentOnEachPc) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 100; ++i) files["f" + std::to_string(i) + ".txt"] = std::to_string(i);
  start_with(files);
  for (int i = 0; i < 80; ++i) fs::remove(a->folder / ("f" + std::to_string(i) + ".txt"));
  write_text(a->folder / "new.txt", "new");
  const SyncResult held = a->sync();
  EXPECT_EQ(held.deleted, 0);
  EXPECT_EQ(held.deletions_held, 80);
  EXPECT_EQ(held.deletions_of, 101);
  EXPECT_EQ(held.pulled_files, 0);  // what was deleted does not come back
  EXPECT_EQ(held.pushed_files, 1);  // and the rest of the sync goes on
  EXPECT_NE(log_text().find("Deletions held back in proj: 80 of its 101 files would be deleted"),
            std::string::npos);
  EXPECT_EQ(b->sync().deleted, 0);
  EXPECT_EQ(tree_with_folders(b->folder).size(), 101u);

  EXPECT_EQ(a->sync(this_pc_name_rules(), true).deleted, 80);
  const SyncResult held_on_b = b->sync();
  EXPECT_EQ(held_on_b.deletions_held, 80);
  EXPECT_EQ(held_on_b.pushed_files, 0);  // held back, not sent back either
  EXPECT_EQ(tree_with_folders(b->folder).size(), 101u);
  EXPECT_EQ(b->sync(this_pc_name_rules(), true).deleted, 80);
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  EXPECT_EQ(trashed(b->trash()).size(), 80u);
}

// A folder holding most of the project moved elsewhere deletes nothing that is lost: its
// content comes back under the new paths in the same sync, and the guard lets it through.
TEST_F(Deletions, AMoveOfMostOfTheProjectIsNoMassDeletion) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["old/f" + std::to_string(i) + ".txt"] = std::to_string(i);
  files["top.txt"] = "top";
  start_with(files);
  fs::rename(a->folder / "old", a->folder / "new");
  EXPECT_EQ(a->sync().deleted, 40);
  const SyncResult rb = b->sync();
  EXPECT_EQ(rb.deleted, 40);
  EXPECT_EQ(rb.deletions_held, 0);
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
}

// The project's rule file deleted on one PC is deleted on the other too, instead of coming back
// first as the server's newer rules would.
TEST_F(Deletions, ADeletedRuleFileIsDeletedToo) {
  start_with({{".tavorinignore", "*.log\n"}, {"main.c", "int main;"}});
  fs::remove(a->folder / ".tavorinignore");
  EXPECT_EQ(a->sync().deleted, 1);
  EXPECT_FALSE(fs::exists(a->folder / ".tavorinignore"));
  EXPECT_EQ(b->sync().deleted, 1);
  EXPECT_FALSE(fs::exists(b->folder / ".tavorinignore"));
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
}

// A file deleted on both PCs is forgotten on both: made again later with the same content, it
// is a new file, sent and kept.
TEST_F(Deletions, AFileDeletedOnBothPcsAndMadeAgainIsKept) {
  start_with({{"same.txt", "same"}, {"other.txt", "o"}});
  fs::remove(a->folder / "same.txt");
  fs::remove(b->folder / "same.txt");
  a->sync();
  b->sync();
  write_text(b->folder / "same.txt", "same");
  EXPECT_EQ(b->sync().pushed_files, 1);
  a->sync();
  EXPECT_EQ(read_text(a->folder / "same.txt"), "same");
  EXPECT_EQ(read_text(b->folder / "same.txt"), "same");
}

// Empty folders with deletions on: one removed on either PC is removed on the server and then
// on the other PC, and once both agree nothing moves any more (a folder the removals leave
// empty is never sent back as a new one). The PC that received the removal had been left
// quiet by its last sync: a folder removed there must still be noticed.
TEST_F(Deletions, AnEmptyFolderRemovedOnEitherPcIsRemovedOnTheOther) {
  for (const char* empty : {"docs", "a/b", "c/d/e"}) fs::create_directories(a->folder / empty);
  // An hour old, the file's time travels with it and its scan records can vouch for it.
  write_text(a->folder / "keep.txt", "keep");
  fs::last_write_time(a->folder / "keep.txt",
                      fs::last_write_time(a->folder / "keep.txt") - std::chrono::hours(1));
  start_with({});
  ASSERT_TRUE(fs::is_directory(b->folder / "a" / "b"));

  fs::remove(a->folder / "docs");
  EXPECT_EQ(a->sync().deleted, 1);
  EXPECT_FALSE(fs::exists(a->folder / "docs")) << "removed here, it must not be made again";
  EXPECT_EQ(b->sync().deleted, 1);
  EXPECT_FALSE(fs::exists(b->folder / "docs"));
  const std::optional<QuietMark> mark = read_quiet_mark(b->cfg, "proj");
  ASSERT_TRUE(mark) << "B's sync ended in step";
  // Its agreed folders still there, B may stay quiet; one removed, it may not.
  const fs::path sessions = claude::find_claude_dir(b->folder).first;
  EXPECT_TRUE(unchanged_here(b->cfg, "proj", b->folder, sessions, *mark));

  // The other way, a whole branch at once: the folders above go with the one that held nothing.
  fs::remove_all(b->folder / "a");
  fs::remove_all(b->folder / "c");
  EXPECT_EQ(b->sync().deleted, 2);
  EXPECT_EQ(a->sync().deleted, 2);
  EXPECT_FALSE(fs::exists(a->folder / "a"));
  EXPECT_FALSE(fs::exists(a->folder / "c"));
  EXPECT_EQ(tree_with_folders(a->folder),
            (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(to_text(a->sync()), to_text(SyncResult{}));
    EXPECT_EQ(to_text(b->sync()), to_text(SyncResult{}));
  }
  EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  // No folder was trashed: a removal takes an empty folder only.
  EXPECT_TRUE(trashed(a->trash()).empty());
  EXPECT_TRUE(trashed(b->trash()).empty());
  EXPECT_NE(log_text().find("Removed empty folder: proj c/d/e (removed on another PC)"),
            std::string::npos);
}

// With deletions off a removed empty folder comes back from the server, as it always did, on
// the PC that removed it; the other PC keeps it.
TEST_F(Deletions, WithDeletionsOffARemovedEmptyFolderComesBack) {
  fs::create_directories(a->folder / "docs");
  start_with({{"keep.txt", "keep"}}, false);
  fs::remove(a->folder / "docs");
  const SyncResult ra = a->sync();
  EXPECT_EQ(ra.deleted, 0) << to_text(ra);
  EXPECT_TRUE(fs::is_directory(a->folder / "docs"));
  fs::remove(b->folder / "docs");
  b->sync();
  EXPECT_TRUE(fs::is_directory(b->folder / "docs"));
  a->sync();
  EXPECT_TRUE(fs::is_directory(a->folder / "docs"));
}

// A folder removed on one PC while the other put a file in it stays, with the file, on both,
// whichever PC syncs first.
TEST_F(Deletions, AnEmptyFolderThatGotAFileElsewhereStaysInEitherOrder) {
  for (const bool removal_first : {true, false}) {
    SCOPED_TRACE(removal_first ? "the removal synced first" : "the file synced first");
    const std::string name = removal_first ? "first" : "second";
    fs::create_directories(a->folder / name);
    if (removal_first) {
      start_with({{"keep.txt", "keep"}});
    } else {
      a->sync();
      b->sync();
    }
    ASSERT_TRUE(fs::is_directory(b->folder / name));
    fs::remove(a->folder / name);
    write_text(b->folder / name / "new.md", "new");
    if (removal_first) {
      a->sync();
      b->sync();
    } else {
      b->sync();
      a->sync();
    }
    a->sync();
    b->sync();
    EXPECT_EQ(read_text(a->folder / name / "new.md"), "new");
    EXPECT_EQ(read_text(b->folder / name / "new.md"), "new");
    EXPECT_EQ(tree_with_folders(b->folder), tree_with_folders(a->folder));
  }
}

// A file deletion that empties a folder leaves nothing to send back: the folder goes with the
// file, or with the empty folder it still held, and never returns to either PC. A folder the
// deleting PC kept (it removed only the file) stays on both, empty.
TEST_F(Deletions, AFolderAFileDeletionEmptiesDoesNotComeBack) {
  fs::create_directories(a->folder / "both" / "empty");
  fs::create_directories(a->folder / "kept");
  start_with({{"both/x.txt", "x"}, {"only/y.txt", "y"}, {"kept/z.txt", "z"}});
  fs::remove_all(a->folder / "both");
  fs::remove_all(a->folder / "only");
  fs::remove(a->folder / "kept" / "z.txt");
  a->sync();
  b->sync();
  for (int round = 0; round < 2; ++round) {
    a->sync();
    b->sync();
  }
  const std::map<std::string, std::string> expected{{"kept/", ""}};
  EXPECT_EQ(tree_with_folders(a->folder), expected);
  EXPECT_EQ(tree_with_folders(b->folder), expected);
  EXPECT_EQ(to_text(b->sync()), to_text(SyncResult{}));
}

// A folder the project's rules came to leave out is no longer this PC's to remove: gone here,
// it stays on the server and on the PC that still holds it.
TEST_F(Deletions, AnEmptyFolderTheRulesLeaveOutIsNotRemovedElsewhere) {
  fs::create_directories(a->folder / "generated" / "out");
  start_with({{"keep.txt", "keep"}});
  ASSERT_TRUE(fs::is_directory(b->folder / "generated" / "out"));
  write_text(a->folder / ".tavorinignore", "generated/\n");
  a->sync();
  b->sync();
  fs::remove_all(b->folder / "generated");
  const SyncResult rb = b->sync();
  EXPECT_EQ(rb.deleted, 0) << to_text(rb);
  EXPECT_EQ(a->sync().deleted, 0);
  EXPECT_TRUE(fs::is_directory(a->folder / "generated" / "out"));
  EXPECT_FALSE(fs::exists(b->folder / "generated"));
}

// Removal of an empty folder is a plain removal of that one folder: what holds anything, or is
// a link, stays as it is; the folders it leaves empty go, never the folder it is given.
TEST(RemoveEmptyFolder, TakesOnlyAFolderThatHoldsNothing) {
  TempDir dir;
  const fs::path root = dir / "proj";
  fs::create_directories(root / "p" / "q" / "gone");
  fs::create_directories(root / "full" / "inner");
  write_text(root / "full" / "inner" / "f.txt", "f");
  fs::create_directories(root / "target");
  fs::create_directory_symlink(root / "target", root / "p" / "link");
  struct Case {
    const char* path;
    Removal removal;
    bool still_there;
  };
  const Case cases[] = {
      {"p/q/gone", Removal::trashed, false},
      {"full/inner", Removal::changed, true},
      {"p/link", Removal::changed, true},
      {"never/was", Removal::trashed, false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(remove_empty_folder(root, c.path, why), c.removal) << c.path << " " << why;
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.path)), c.still_there) << c.path;
  }
  EXPECT_EQ(read_text(root / "full" / "inner" / "f.txt"), "f");
  // "p/q" was left empty and went; "p" still holds the link.
  EXPECT_FALSE(fs::exists(root / "p" / "q"));
  EXPECT_TRUE(fs::is_symlink(root / "p" / "link"));
  EXPECT_TRUE(fs::is_directory(root / "target"));
  EXPECT_TRUE(fs::is_directory(root));
}

}  // namespace tavorin::sync
