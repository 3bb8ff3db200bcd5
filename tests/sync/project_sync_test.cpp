// Whole-project sync and import between two simulated PCs through a real tavorin-server on
// loopback: each PC has its own home folder (Claude Code's data) and settings folder.
#include <gtest/gtest.h>

#include <random>

#include "../support/fast_pauses.h"
#include "claude/session_dir.h"
#include "core/api.h"
#include "core/digest.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/project_sync.h"
#include "sync/quiet_check.h"
#include "sync/scan.h"
#include "sync/server_files.h"
#include "sync/transfer_error.h"
#include "sync_fixture.h"
#include "test_sync_server.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

// One simulated PC: a home folder and a settings folder of its own.
struct ProjectPc {
  ProjectPc(const fs::path& root, const std::string& server_url, const std::string& name)
      : home(root / name / "home"), cfg(make_config(root / name / "settings", server_url, name)) {
    fs::create_directories(home);
  }
  // Claude Code's folders are found through HOME, so every step of a PC runs with its own.
  void use() const { use_home(home); }

  fs::path home;
  core::Config cfg;
};

class ProjectSync : public testing::Test {
 protected:
  FastPauses pauses_;
  ProjectSync() { capture_log(dir.path()); }

  std::string url() const { return server_.url(); }
  static std::string history_of(const ProjectPc& pc) {
    return read_text(pc.home / ".claude" / "history.jsonl");
  }

  TempDir dir;
  TestSyncServer server_{dir.path()};
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A PC whose file system takes names as Windows does (on Windows, this PC itself).
constexpr NameRules WINDOWS{.windows_names = true, .case_blind = true};

// path -> digest of what the server lists for a project's files.
std::map<std::string, std::string> server_files(const core::Config& cfg, const std::string& name) {
  std::map<std::string, std::string> out;
  const ListingReply reply = list_server_files(cfg, name, core::CATEGORY_PROJECT_FILES);
  for (const ListedFile& f : reply.listing.value().files()) out[f.path] = f.md5;
  return out;
}

}  // namespace

TEST(SyncResultText, PrintsTheFourCountsInOrder) {
  EXPECT_EQ(to_text(SyncResult{2, 0, 1, 3}),
            "{'pushed_files': 2, 'pushed_claude': 0, 'pulled_files': 1, 'pulled_claude': 3}");
}

TEST_F(ProjectSync, RoundTripBetweenTwoPcs) {
  ProjectPc pc1(dir.path(), url(), "PC-one");
  ProjectPc pc2(dir.path(), url(), "PC-two");

  // PC1: a project with files and two sessions of Claude Code.
  const fs::path folder1 = pc1.home / "work" / "webshop";
  write_text(folder1 / "index.html", "<h1>shop</h1>");
  write_text(folder1 / "src" / "app.js", "console.log(1);");
  write_text(folder1 / "assets" / "logo.bin", random_bytes(300000, 1));
  write_text(folder1 / "node_modules" / "dep" / "index.js", "ignored");
  pc1.use();
  const fs::path sessions1 = claude::find_claude_dir(folder1).first;
  write_text(sessions1 / "s-1.jsonl",
             R"({"type":"user","message":{"content":"Aggiungi il carrello"}})"
             "\n");
  write_text(sessions1 / "s-2.jsonl", R"({"type":"user","message":{"content":"Fix css"}})"
                                      "\n");

  SyncResult first = sync_project(pc1.cfg, "webshop", folder1);
  EXPECT_EQ(to_text(first),
            "{'pushed_files': 3, 'pushed_claude': 2, 'pulled_files': 0, 'pulled_claude': 0}");
  // Pushing sessions alone registers nothing.
  EXPECT_FALSE(fs::exists(pc1.home / ".claude" / "history.jsonl"));

  // PC2 imports it: identical files, sessions registered under PC2's own path.
  pc2.use();
  const ImportResult imported = import_project(pc2.cfg, "webshop", pc2.home / "projects");
  const fs::path folder2 = pc2.home / "projects" / "webshop";
  EXPECT_EQ(imported.destination, folder2);
  EXPECT_EQ(imported.project_files, 3);
  EXPECT_EQ(imported.claude_files, 2);
  auto expected_tree = tree_of(folder1);
  expected_tree.erase("node_modules/dep/index.js");
  EXPECT_EQ(tree_of(folder2), expected_tree);
  const fs::path sessions2 = claude::find_claude_dir(folder2).first;
  EXPECT_EQ(tree_of(sessions2), tree_of(sessions1));
  const std::string history = history_of(pc2);
  const std::string project2 = claude::claude_project_path(folder2).string();
  for (const char* id : {"s-1", "s-2"}) {
    EXPECT_NE(history.find(R"("project": )" + core::Json(project2).dump() + R"(, "sessionId": ")" +
                           id + "\""),
              std::string::npos)
        << history;
  }
  const core::Json entry = pc2.cfg.snapshot()["projects"]["webshop"];
  EXPECT_EQ(entry, (core::Json{{"path", folder2.string()}, {"imported", true}}));
  EXPECT_TRUE(fs::exists(pc2.cfg.files().config));

  // PC2 changes a file and syncs: only that file goes up; the history is left alone.
  write_text(folder2 / "src" / "app.js", "console.log(2);");
  EXPECT_EQ(to_text(sync_project(pc2.cfg, "webshop", folder2)),
            "{'pushed_files': 1, 'pushed_claude': 0, 'pulled_files': 0, 'pulled_claude': 0}");
  EXPECT_EQ(history_of(pc2), history);

  // PC1's next sync writes it, and nothing is sent back afterwards.
  pc1.use();
  EXPECT_EQ(to_text(sync_project(pc1.cfg, "webshop", folder1)),
            "{'pushed_files': 0, 'pushed_claude': 0, 'pulled_files': 1, 'pulled_claude': 0}");
  EXPECT_EQ(read_text(folder1 / "src" / "app.js"), "console.log(2);");
  EXPECT_EQ(to_text(sync_project(pc1.cfg, "webshop", folder1)),
            "{'pushed_files': 0, 'pushed_claude': 0, 'pulled_files': 0, 'pulled_claude': 0}");

  // A session started on PC2 arrives on PC1; the pull that writes it registers every session of
  // the folder that PC1's history lacks, under PC1's path.
  pc2.use();
  write_text(sessions2 / "s-3.jsonl", R"({"type":"user","message":{"content":"Nuova"}})"
                                      "\n");
  EXPECT_EQ(sync_project(pc2.cfg, "webshop", folder2).pushed_claude, 1);
  pc1.use();
  EXPECT_EQ(sync_project(pc1.cfg, "webshop", folder1).pulled_claude, 1);
  const std::string history1 = history_of(pc1);
  const std::string project1 = claude::claude_project_path(folder1).string();
  for (const char* id : {"s-1", "s-2", "s-3"}) {
    EXPECT_NE(history1.find(R"("project": )" + core::Json(project1).dump() + R"(, "sessionId": ")" +
                            id + "\""),
              std::string::npos)
        << history1;
  }

  // A file deleted locally comes back.
  fs::remove(folder1 / "index.html");
  EXPECT_EQ(sync_project(pc1.cfg, "webshop", folder1).pulled_files, 1);
  EXPECT_EQ(read_text(folder1 / "index.html"), "<h1>shop</h1>");
}

// Through the server an executable file stays executable (with the bits the umask allows) and a
// plain one plain, whole or grown; what an import writes of Claude Code's data is the user's
// alone, the folders it makes there included.
TEST_F(ProjectSync, ScriptsArriveExecutableAndSessionDataArrivesPrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no execute bit, and the profile keeps files to its user";
#else
  const ScopedUmask umask_022(022);
  ProjectPc pc1(dir.path(), url(), "PC-one");
  ProjectPc pc2(dir.path(), url(), "PC-two");
  pc1.use();
  const fs::path folder1 = pc1.home / "tools";
  write_text(folder1 / "run.sh", "#!/bin/sh\necho 1\n");
  fs::permissions(folder1 / "run.sh", fs::perms(0755));
  write_text(folder1 / "bin" / "mine", "owner only");
  fs::permissions(folder1 / "bin" / "mine", fs::perms(0700));
  write_text(folder1 / "notes.txt", "plain");
  const fs::path sessions1 = claude::find_claude_dir(folder1).first;
  write_text(sessions1 / "s-1.jsonl", R"({"type":"user","message":{"content":"Ciao"}})"
                                      "\n");
  write_text(sessions1 / "s-1" / "tool-results" / "r.txt", "output");
  sync_project(pc1.cfg, "tools", folder1);

  pc2.use();
  ASSERT_FALSE(fs::exists(pc2.home / ".claude"));
  const ImportResult imported = import_project(pc2.cfg, "tools", pc2.home);
  const fs::path folder2 = imported.destination;
  EXPECT_EQ(mode_of(folder2 / "run.sh"), 0755u);
  EXPECT_EQ(mode_of(folder2 / "bin" / "mine"), 0755u);  // as `chmod +x` gives it a new file
  EXPECT_EQ(mode_of(folder2 / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(folder2 / "bin"), 0755u);
  const fs::path sessions2 = claude::find_claude_dir(folder2).first;
  for (const fs::path& made : {pc2.home / ".claude", pc2.home / ".claude" / "projects", sessions2,
                               sessions2 / "s-1", sessions2 / "s-1" / "tool-results"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  for (const fs::path& file :
       {sessions2 / "s-1.jsonl", sessions2 / "s-1" / "tool-results" / "r.txt",
        pc2.home / ".claude" / "history.jsonl"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }

  // A grown script moves as its tail and stays executable; a plain file made executable with
  // its edit arrives so.
  pc1.use();
  write_text(folder1 / "run.sh", "#!/bin/sh\necho 1\necho 2\n");
  write_text(folder1 / "notes.txt", "#!/bin/sh\nnow a script");
  fs::permissions(folder1 / "notes.txt", fs::perms(0750));
  sync_project(pc1.cfg, "tools", folder1);
  pc2.use();
  EXPECT_EQ(sync_project(pc2.cfg, "tools", folder2).pulled_files, 2);
  EXPECT_EQ(read_text(folder2 / "run.sh"), "#!/bin/sh\necho 1\necho 2\n");
  EXPECT_EQ(mode_of(folder2 / "run.sh"), 0755u);
  EXPECT_EQ(mode_of(folder2 / "notes.txt"), 0755u);
#endif
}

// A link another PC pushed arrives as a link where this PC makes links, and is left out and
// named where it does not (Windows): never written as a file, and the file it points to
// arrives either way.
TEST_F(ProjectSync, AListedLinkIsMadeWhereLinksCanBeAndNamedWhereNot) {
  ProjectPc pc(dir.path(), url(), "PC-one");
  pc.use();
  const core::Json push{
      {"project", "linked"},
      {"pc_name", "PC-linux"},
      {"category", "project-files"},
      {"files",
       core::Json::array({{{"path", "notes.md"}, {"content_b64", core::base64_encode("v1")}},
                          {{"path", "latest"},
                           {"link", "notes.md"},
                           {"content_b64", core::base64_encode("v1")}}})},
      {"source", "app"}};
  ASSERT_TRUE(core::api_call_text(pc.cfg, "/push", push.dump()));
  const ImportResult imported = import_project(pc.cfg, "linked", pc.home);
  const fs::path folder = imported.destination;
  EXPECT_EQ(read_text(folder / "notes.md"), "v1");
  EXPECT_EQ(imported.left_over, 0);
  if (can_make_links()) {
    EXPECT_EQ(fs::read_symlink(folder / "latest"), "notes.md");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "latest")));
    EXPECT_NE(read_text(dir / "test.log")
                  .find("Left out of the sync: path \"latest\" is a link on the server, which this "
                        "PC does not make"),
              std::string::npos);
  }
  // The next sync neither makes it nor sends anything back for it.
  EXPECT_EQ(sync_project(pc.cfg, "linked", folder).pushed_files, 0);
}

TEST_F(ProjectSync, ProjectWithoutSessionDataGetsAnEmptySessionFolder) {
  ProjectPc pc(dir.path(), url(), "PC-one");
  pc.use();
  const fs::path folder = pc.home / "code" / "tool";
  write_text(folder / "main.c", "int main(void) { return 0; }");
  ASSERT_FALSE(fs::exists(pc.home / ".claude"));
  EXPECT_EQ(to_text(sync_project(pc.cfg, "tool", folder)),
            "{'pushed_files': 1, 'pushed_claude': 0, 'pulled_files': 0, 'pulled_claude': 0}");
  const fs::path sessions = claude::find_claude_dir(folder).first;
  EXPECT_TRUE(fs::is_directory(sessions));
  EXPECT_TRUE(fs::is_empty(sessions));
  EXPECT_EQ(sessions.parent_path(), pc.home / ".claude" / "projects");
  EXPECT_FALSE(fs::exists(pc.home / ".claude" / "history.jsonl"));
}

#ifndef _WIN32
// The names are made on Linux; under Wine the two-PC script brings them from a Linux PC.
TEST_F(ProjectSync, NamesWindowsCannotHoldStayOffTheWindowsPcAndChangeNothingElsewhere) {
  ProjectPc linux_pc(dir.path(), url(), "PC-linux");
  ProjectPc win(dir.path(), url(), "PC-win");
  const fs::path folder = linux_pc.home / "notes";
  const std::vector<std::string> unholdable = {"appunti 10:30.txt",
                                               "q?.md",
                                               "CON",
                                               "nul.txt",
                                               "aux.c",
                                               "COM1.log",
                                               "lpt1",
                                               "prn.md",
                                               "con/inner.txt",
                                               "back\\slash.txt",
                                               "trail.",
                                               "trail ",
                                               "a.txt",
                                               "src/one.txt"};
  const std::vector<std::string> held = {"A.txt", "Src/one.txt", "Src/two.txt", "trail",
                                         "plain.txt"};
  for (const auto& names : {unholdable, held}) {
    for (const std::string& n : names) write_text(folder / n, "made on Linux as " + n);
  }
  linux_pc.use();
  sync_project(linux_pc.cfg, "notes", folder);
  const auto linux_tree = tree_of(folder);
  const auto on_server = server_files(linux_pc.cfg, "notes");
  ASSERT_EQ(on_server.size(), unholdable.size() + held.size());

  win.use();
  const ImportResult imported = import_project(win.cfg, "notes", win.home, WINDOWS);
  EXPECT_EQ(imported.project_files, static_cast<std::int64_t>(held.size()));
  EXPECT_EQ(imported.names_left_out, static_cast<std::int64_t>(unholdable.size()));
  EXPECT_EQ(imported.left_over, 0);
  EXPECT_EQ(imported.conflicts, 0);
  std::map<std::string, std::string> win_tree;
  for (const std::string& n : held) win_tree[n] = "made on Linux as " + n;
  EXPECT_EQ(tree_of(imported.destination), win_tree);

  // The rounds after the first are quiet (nothing changed anywhere), and still say what is
  // missing here.
  age_files(folder);
  age_files(imported.destination);
  for (int round = 0; round < 10; ++round) {
    win.use();
    const SyncResult w = sync_project(win.cfg, "notes", imported.destination, WINDOWS);
    if (round > 0) {
      EXPECT_TRUE(read_quiet_mark(win.cfg, "notes")) << round;
    }
    EXPECT_EQ(to_text(w),
              "{'pushed_files': 0, 'pushed_claude': 0, 'pulled_files': 0, "
              "'pulled_claude': 0, 'names_left_out': 14}")
        << round;
    linux_pc.use();
    const SyncResult l = sync_project(linux_pc.cfg, "notes", folder);
    EXPECT_EQ(l.pulled_files + l.pushed_files + l.conflicts + l.left_over, 0) << round;
  }
  EXPECT_EQ(server_files(linux_pc.cfg, "notes"), on_server);
  EXPECT_EQ(tree_of(folder), linux_tree);
  EXPECT_EQ(tree_of(imported.destination), win_tree);

  // An edit on the Windows PC still travels, to its own name only.
  win.use();
  write_text(imported.destination / "Src" / "one.txt", "edited on Windows");
  EXPECT_EQ(sync_project(win.cfg, "notes", imported.destination, WINDOWS).pushed_files, 1);
  linux_pc.use();
  EXPECT_EQ(sync_project(linux_pc.cfg, "notes", folder).pulled_files, 1);
  EXPECT_EQ(read_text(folder / "Src" / "one.txt"), "edited on Windows");
  EXPECT_EQ(read_text(folder / "src" / "one.txt"), "made on Linux as src/one.txt");
  EXPECT_EQ(server_files(linux_pc.cfg, "notes").size(), on_server.size());
}

TEST_F(ProjectSync, AProjectNameWindowsCannotHoldIsRefusedAtImportThere) {
  ProjectPc linux_pc(dir.path(), url(), "PC-linux");
  ProjectPc win(dir.path(), url(), "PC-win");
  write_text(linux_pc.home / "aux" / "a.txt", "a");
  linux_pc.use();
  sync_project(linux_pc.cfg, "aux", linux_pc.home / "aux");
  win.use();
  try {
    import_project(win.cfg, "aux", win.home, WINDOWS);
    ADD_FAILURE() << "imported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "'aux' is not a valid folder name on this PC: Windows cannot hold the reserved "
              "device name \"aux\"");
  }
  EXPECT_FALSE(fs::exists(win.home / "aux"));
  EXPECT_FALSE(is_plain_folder_name("aux", WINDOWS));
  EXPECT_TRUE(is_plain_folder_name("aux", {}));
}
#endif

// `ren nota.txt NOTA.txt` and an edit on a PC whose file system is blind to case.
TEST_F(ProjectSync, ACaseOnlyRenameOnACaseBlindPcKeepsTheEditAndTravelsAsTheNewName) {
  ProjectPc first(dir.path(), url(), "PC-first");
  ProjectPc win(dir.path(), url(), "PC-win");
  const fs::path folder = first.home / "diary";
  write_text(folder / "nota.txt", "old");
  first.use();
  sync_project(first.cfg, "diary", folder, WINDOWS);
  win.use();
  const fs::path here = import_project(win.cfg, "diary", win.home, WINDOWS).destination;
  // Through another name: Wine's MoveFileExW leaves a case-only rename undone; Windows' does it.
  fs::rename(here / "nota.txt", here / "nota.renaming");
  fs::rename(here / "nota.renaming", here / "NOTA.txt");
  write_text(here / "NOTA.txt", "edited");

  const SyncResult renamed = sync_project(win.cfg, "diary", here, WINDOWS);
  EXPECT_EQ(renamed.pushed_files, 1);
  EXPECT_EQ(renamed.pulled_files, 0);
  EXPECT_EQ(renamed.conflicts, 0);
  const std::map<std::string, std::string> edited = {{"NOTA.txt", "edited"}};
  EXPECT_EQ(tree_of(here), edited);
  const std::map<std::string, std::string> both = {{"NOTA.txt", core::md5_hex("edited")},
                                                   {"nota.txt", core::md5_hex("old")}};
  EXPECT_EQ(server_files(win.cfg, "diary"), both);
  for (int round = 0; round < 3; ++round) {
    const SyncResult again = sync_project(win.cfg, "diary", here, WINDOWS);
    EXPECT_EQ(again.pushed_files + again.pulled_files + again.conflicts + again.left_over, 0);
    EXPECT_EQ(tree_of(here), edited);
  }
  EXPECT_EQ(server_files(win.cfg, "diary"), both);
  // The other PC holds the one name it had.
  first.use();
  const SyncResult there = sync_project(first.cfg, "diary", folder, WINDOWS);
  EXPECT_EQ(there.pulled_files + there.conflicts, 0);
  EXPECT_EQ(read_text(folder / "nota.txt"), "old");
  EXPECT_EQ(server_files(win.cfg, "diary"), both);
}

// Past MAX_PATH on Windows: the file calls take such paths in the extended-length form.
TEST_F(ProjectSync, APathOfThreeHundredCharactersTravelsBothWays) {
  ProjectPc first(dir.path(), url(), "PC-first");
  ProjectPc second(dir.path(), url(), "PC-second");
  std::string deep;
  while (deep.size() < 280)
    deep += std::string(40, static_cast<char>('a' + deep.size() / 41)) + "/";
  deep += std::string(300 - deep.size() - 4, 'f') + ".txt";
  ASSERT_EQ(deep.size(), 300u);
  const fs::path folder = first.home / "deep";
  write_text(folder / path_from_utf8(deep), "far down");
  first.use();
  EXPECT_EQ(sync_project(first.cfg, "deep", folder).pushed_files, 1);
  second.use();
  const ImportResult imported = import_project(second.cfg, "deep", second.home);
  EXPECT_EQ(imported.project_files, 1);
  EXPECT_EQ(imported.left_over, 0);
  EXPECT_EQ(read_text(imported.destination / path_from_utf8(deep)), "far down");
  write_text(imported.destination / path_from_utf8(deep), "edited far down");
  EXPECT_EQ(sync_project(second.cfg, "deep", imported.destination).pushed_files, 1);
  first.use();
  const SyncResult back = sync_project(first.cfg, "deep", folder);
  EXPECT_EQ(back.pulled_files, 1);
  EXPECT_EQ(back.conflicts, 0);
  EXPECT_EQ(read_text(folder / path_from_utf8(deep)), "edited far down");
}

TEST_F(ProjectSync, ImportRefusesNamesThatAreNotOnePlainFolderName) {
  ProjectPc pc(dir.path(), url(), "PC-one");
  pc.use();
  const fs::path parent = pc.home / "dest";
  fs::create_directories(parent);
  for (const std::string name : {"", ".", "..", "a/b", "a\\b", "C:x", "../escape"}) {
    try {
      import_project(pc.cfg, name, parent);
      ADD_FAILURE() << "accepted " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "'" + name + "' is not a valid folder name");
    }
  }
  EXPECT_TRUE(fs::is_empty(parent));
  EXPECT_FALSE(fs::exists(pc.home / "escape"));
  EXPECT_FALSE(fs::exists(pc.home / ".claude"));
  EXPECT_EQ(pc.cfg.snapshot()["projects"], core::Json::object());
  EXPECT_FALSE(fs::exists(pc.cfg.files().config));
}

TEST_F(ProjectSync, ImportIntoAnExistingFolderKeepsWhatTheServerLacks) {
  ProjectPc pc1(dir.path(), url(), "PC-one");
  ProjectPc pc2(dir.path(), url(), "PC-two");
  pc1.use();
  const fs::path folder1 = pc1.home / "app";
  write_text(folder1 / "same.txt", "same");
  write_text(folder1 / "differs.txt", "server version");
  sync_project(pc1.cfg, "app", folder1);

  pc2.use();
  const fs::path folder2 = pc2.home / "parent" / "app";
  write_text(folder2 / "same.txt", "same");
  write_text(folder2 / "differs.txt", "local version");
  write_text(folder2 / "mine.txt", "only here");
  const auto same_time = fs::last_write_time(folder2 / "same.txt");
  const ImportResult r = import_project(pc2.cfg, "app", pc2.home / "parent");
  EXPECT_EQ(r.project_files, 1);
  EXPECT_EQ(r.claude_files, 0);
  EXPECT_EQ(fs::last_write_time(folder2 / "same.txt"), same_time);
  EXPECT_EQ(read_text(folder2 / "differs.txt"), "server version");
  EXPECT_EQ(read_text(folder2 / "mine.txt"), "only here");
  // The local file of the same name is kept as a conflict copy, not replaced.
  EXPECT_EQ(r.conflicts, 1);
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(folder2)) {
    if (e.path().filename().string().starts_with("differs (conflitto PC-two "))
      copies.push_back(e.path().filename().string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(folder2 / copies[0]), "local version");
  // The first sync afterwards sends what the server lacks: the file of its own and the copy.
  EXPECT_EQ(sync_project(pc2.cfg, "app", folder2).pushed_files, 2);
}

TEST_F(ProjectSync, ImportOrSyncWhileTheServerIsUnreachableFailsAndRecordsNothing) {
  // The discard port: nothing listens there, on Linux or under Wine.
  ProjectPc pc(dir.path(), "http://127.0.0.1:9", "PC-one");
  pc.use();
  try {
    import_project(pc.cfg, "offline", pc.home / "dest");
    ADD_FAILURE() << "an import that received nothing must not pass for an empty project";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.failure, core::ApiFailure::unreachable);
  }
  EXPECT_FALSE(pc.cfg.snapshot()["projects"].contains("offline"));

  // A sync with nothing to push still finds out, through its pull.
  fs::create_directories(pc.home / "quiet");
  EXPECT_THROW(sync_project(pc.cfg, "quiet", pc.home / "quiet"), TransferError);
}

}  // namespace tavorin::sync
