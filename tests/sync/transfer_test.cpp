// Push batching and acceptance, and the pull's handling of what the server sends, against a
// loopback server under the test's control.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "../support/hash_file.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "scripted_server.h"
#include "sync/progress.h"
#include "sync/transfer.h"
#include "sync/transfer_error.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

class Transfer : public testing::Test {
 protected:
  Transfer()
      : cfg(make_config(dir / "settings", server.url())), log_file(capture_log(dir.path())) {}

  core::Json hashes() { return test::load_hashes(cfg); }
  core::Json known(const std::string& category = core::CATEGORY_PROJECT_FILES) {
    return hashes().value(hash_state_key("proj", category), core::Json::object());
  }
  std::string log_text() { return read_text(log_file); }
  int count_lines(const std::string& needle) {
    const std::string text = log_text();
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static std::vector<std::size_t> batch_sizes(const std::vector<ScriptedServer::Push>& pushes) {
    std::vector<std::size_t> sizes;
    for (const auto& p : pushes) sizes.push_back(p.paths.size());
    return sizes;
  }
  static std::string page(const core::Json& files, const core::Json& has_more = false,
                          const core::Json& next_offset = nullptr) {
    core::Json reply = core::Json::object();
    reply["files"] = files;
    reply["has_more"] = has_more;
    if (!next_offset.is_null()) reply["next_offset"] = next_offset;
    return reply.dump();
  }
  static core::Json entry(const std::string& path, const std::string& content) {
    return core::Json{{"path", path}, {"content_b64", core::base64_encode(content)}};
  }

  TempDir dir;
  ScriptedServer server;
  core::Config cfg;
  fs::path log_file;
};

void make_small_files(const fs::path& root, int n) {
  for (int i = 0; i < n; ++i)
    write_text(root / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
}

}  // namespace

TEST_F(Transfer, PushSendsChangedFilesInBatchesOfFiftyThenNothing) {
  const fs::path root = dir / "proj";
  make_small_files(root, 120);
  EXPECT_EQ(push_files(cfg, "proj", root), 120);
  const auto pushes = server.pushes();
  EXPECT_EQ(batch_sizes(pushes), (std::vector<std::size_t>{50, 50, 20}));
  for (const auto& p : pushes) {
    EXPECT_EQ(p.project, "proj");
    EXPECT_EQ(p.pc_name, "PC-test");
    EXPECT_EQ(p.category, "project-files");
    EXPECT_EQ(p.source, "app");
  }
  EXPECT_EQ(known().size(), 120u);
  EXPECT_EQ(known()["f7.txt"], core::md5_hex("7"));

  // Nothing changed: no request, 0, and the hash state is not rewritten.
  const std::string before = read_text(cfg.files().hashes);
  write_text(cfg.files().hashes, hashes().dump(2));
  const std::string reformatted = read_text(cfg.files().hashes);
  EXPECT_EQ(push_files(cfg, "proj", root), 0);
  EXPECT_EQ(server.pushes().size(), 3u);
  EXPECT_EQ(read_text(cfg.files().hashes), reformatted);
  EXPECT_NE(before, reformatted);

  // One changed file goes out alone, in the other category's key untouched.
  write_text(root / "f3.txt", "changed");
  EXPECT_EQ(push_files(cfg, "proj", root), 1);
  EXPECT_EQ(server.pushes().back().paths, std::vector<std::string>{"f3.txt"});
}

TEST_F(Transfer, PushClosesBatchesByRawSize) {
  const fs::path root = dir / "proj";
  // Walk order: the three 3 MiB files of the top folder, then d1's 40 MiB file, then d1/d2.
  for (const char* name : {"m1.bin", "m2.bin", "m3.bin"}) {
    write_text(root / name, std::string(3 * MiB, name[1]));
  }
  write_text(root / "d1" / "big.bin", std::string(40 * MiB, 'B'));
  write_text(root / "d1" / "d2" / "s1.txt", "s1");
  write_text(root / "d1" / "d2" / "s2.txt", "s2");
  EXPECT_EQ(push_files(cfg, "proj", root), 6);
  const auto pushes = server.pushes();
  ASSERT_EQ(batch_sizes(pushes), (std::vector<std::size_t>{2, 2, 2}));
  EXPECT_EQ(pushes[0].raw_bytes, static_cast<std::size_t>(6 * MiB));
  // The 40 MiB file joins the batch that holds the third 3 MiB file and closes it at once.
  EXPECT_EQ(pushes[1].raw_bytes, static_cast<std::size_t>(43 * MiB));
  EXPECT_EQ(pushes[1].paths.back(), "d1/big.bin");
  auto last = pushes[2].paths;
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"d1/d2/s1.txt", "d1/d2/s2.txt"}));
  EXPECT_EQ(server.stored("proj", "project-files").size(), 6u);
}

TEST_F(Transfer, PushRecordsAndCountsOnlyAcceptedBatches) {
  struct Case {
    const char* middle_reply;
    std::int64_t total;  // of an accepted middle batch
    bool middle_recorded;
    const char* reason;  // of a refused one, as the error carries it
  };
  const Case cases[] = {
      {R"({"ok": false, "saved": 50, "error": "bad path"})", 0, false, "bad path"},
      {R"({"ok": "", "saved": 50})", 0, false, ""},
      {R"([1, 2])", 0, false, ""},
      {R"({"saved": 50})", 0, false, ""},
      {R"({"ok": true})", 70, true, ""},
      {R"({"ok": true, "saved": 7})", 77, true, ""},
      {R"({"ok": 1, "saved": 50})", 120, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle_reply);
    TempDir run;
    core::Config pc = make_config(run / "settings", server.url());
    make_small_files(run / "proj", 120);
    const std::size_t before = server.pushes().size();
    server.on_push([&](int index, const core::Json&) -> std::optional<std::string> {
      if (index == static_cast<int>(before) + 1) return c.middle_reply;
      return std::nullopt;
    });
    if (c.middle_recorded) {
      EXPECT_EQ(push_files(pc, "proj", run / "proj"), c.total);
    } else {
      // The batches after the refused one still go; the push then says what was refused.
      try {
        push_files(pc, "proj", run / "proj");
        ADD_FAILURE() << "a refused batch must not pass for a sent one";
      } catch (const TransferError& e) {
        EXPECT_EQ(e.failure, core::ApiFailure::refused);
        EXPECT_EQ(e.refused_files, 50);
        EXPECT_EQ(e.reason, c.reason);
      }
    }
    const auto pushes = server.pushes();
    ASSERT_EQ(pushes.size(), before + 3);
    const auto middle = pushes[before + 1].paths;
    const core::Json map = test::load_hashes(pc)["proj:project-files"];
    EXPECT_EQ(map.size(), c.middle_recorded ? 120u : 70u);
    for (const auto& p : middle) EXPECT_EQ(map.contains(p), c.middle_recorded) << p;

    // The next push sends exactly the files of a refused batch again.
    server.on_push(nullptr);
    const std::int64_t again = push_files(pc, "proj", run / "proj");
    if (c.middle_recorded) {
      EXPECT_EQ(again, 0);
      EXPECT_EQ(server.pushes().size(), before + 3);
    } else {
      EXPECT_EQ(again, 50);
      ASSERT_EQ(server.pushes().size(), before + 4);
      EXPECT_EQ(server.pushes().back().paths, middle);
    }
  }
}

TEST_F(Transfer, ProgressCountsDigestedSentAndPulledFiles) {
  TransferProgress& progress = transfer_progress();
  const std::int64_t digested = progress.files_digested, sent = progress.files_sent,
                     sent_bytes = progress.bytes_sent, pulled = progress.files_pulled,
                     pulled_bytes = progress.bytes_pulled;
  make_small_files(dir / "proj", 120);
  const std::size_t before = server.pushes().size();
  server.on_push([&](int index, const core::Json&) -> std::optional<std::string> {
    if (index == static_cast<int>(before) + 1) return R"({"ok": false})";
    return std::nullopt;
  });
  EXPECT_THROW(push_files(cfg, "proj", dir / "proj"), TransferError);
  server.on_push(nullptr);
  EXPECT_EQ(progress.files_digested - digested, 120);
  EXPECT_EQ(progress.files_sent - sent, 70);  // the refused batch of 50 does not count
  const std::int64_t bytes = progress.bytes_sent - sent_bytes;
  EXPECT_GT(bytes, 70);  // each file holds its own number as text
  EXPECT_LT(bytes, 70 * 4);

  EXPECT_EQ(pull_files(cfg, "proj", dir / "copy"), 70);
  EXPECT_EQ(progress.files_pulled - pulled, 70);
  EXPECT_EQ(progress.bytes_pulled - pulled_bytes, bytes);
}

TEST_F(Transfer, PullRefusesPathsOutsideAndBadEntriesButGoesOn) {
  const fs::path dest = dir / "dest";
  fs::create_directories(dest / "real");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dest / "linkdir");
  fs::create_directory_symlink(dir / "outside", dest / "real" / "inner");

  const std::string absolute = (dir / "outside" / "abs.txt").string();
  const std::vector<std::string> refused = {"../outside.txt",
                                            absolute,
                                            "/etc/tavorin-must-not-exist",
                                            "C:/x",
                                            "c:x",
                                            "a//b",
                                            "./a",
                                            "a/./b",
                                            "a/../b",
                                            "trail/",
                                            "linkdir/x.txt",
                                            "real/inner/y.txt"};
  core::Json files = core::Json::array();
  files.push_back(entry("ok1.txt", "one"));
  for (const auto& p : refused) files.push_back(entry(p, "evil"));
  files.push_back(entry("docs/new/readme.md", "read me"));
  // Texts a lenient decoder would turn into something (nothing at all for "!!!!"): each must
  // leave its local file as it was.
  const std::vector<std::string> malformed = {"!!!!", "aGVs\nbG8=", "aGk=aGk=", "aGl=", "aGk"};
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    write_text(dest / ("keep" + std::to_string(i) + ".txt"), "old content");
    files.push_back(
        core::Json{{"path", "keep" + std::to_string(i) + ".txt"}, {"content_b64", malformed[i]}});
  }
  files.push_back(core::Json{{"path", "nocontent.txt"}});
  files.push_back(core::Json{{"path", "badtype.txt"}, {"content_b64", 12}});
  files.push_back(42);
  files.push_back(core::Json{{"content_b64", core::base64_encode("no path")}});
  files.push_back(entry("sub/.tavorin-tmp-5-0", "looks unfinished"));
  files.push_back(entry("last.txt", "still handled"));
  server.on_pull([&](int, const core::Json&) { return std::optional<std::string>(page(files)); });

  EXPECT_EQ(pull_files(cfg, "proj", dest), 3);
  EXPECT_EQ(read_text(dest / "ok1.txt"), "one");
  EXPECT_EQ(read_text(dest / "docs" / "new" / "readme.md"), "read me");
  EXPECT_EQ(read_text(dest / "last.txt"), "still handled");
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    const std::string name = "keep" + std::to_string(i) + ".txt";
    EXPECT_EQ(read_text(dest / name), "old content") << malformed[i];
    EXPECT_EQ(count_lines("Pull file error " + name + ": content_b64 is not valid Base64"), 1)
        << malformed[i];
  }
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_FALSE(fs::exists("/etc/tavorin-must-not-exist"));
  EXPECT_FALSE(fs::exists(dest / "C:"));
  EXPECT_FALSE(fs::exists(dest / "a"));

  for (const auto& p : refused) {
    EXPECT_EQ(count_lines("Pull file error " + p + ": path leaves the destination folder"), 1) << p;
  }
  EXPECT_EQ(count_lines("Pull file error nocontent.txt: "), 1);
  EXPECT_EQ(count_lines("Pull file error badtype.txt: "), 1);
  EXPECT_EQ(count_lines("Pull file error ?: "), 2);
  // An unfinished write's name is one the project excludes: left alone and named.
  EXPECT_EQ(count_lines("Left out of the sync: path \"sub/.tavorin-tmp-5-0\" is sent by the "
                        "server and excluded here; it is left alone"),
            1);
  EXPECT_EQ(count_lines("Pull file error"),
            static_cast<int>(refused.size() + malformed.size()) + 4);

  const core::Json map = known();
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["docs/new/readme.md"], core::md5_hex("read me"));
}

// A hostile server's names: what the server itself would refuse is never written, and the
// log line about it cannot be taken for another line.
TEST_F(Transfer, PullRefusesNamesThePushWouldNeverSendAndLogsThemEscaped) {
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  struct Case {
    std::string path;
    std::string logged;  // the log line's start
    std::string why;
  };
  const std::vector<Case> cases = {
      {"evil\n01:02:03 Sync done.txt",
       "Pull file error evil\\x0a01:02:03 Sync done.txt: ", "holds a control character"},
      {"esc\x1b[2J.txt", "Pull file error esc\\x1b[2J.txt: ", "holds a control character"},
      {"deep/" + std::string(256, 'n'), "Pull file error deep/nnn", "longer than 255 bytes"},
  };
  core::Json files = core::Json::array();
  for (const Case& c : cases) files.push_back(entry(c.path, "evil"));
  files.push_back(entry("deep/" + std::string(255, 'n'), "fine"));
  server.on_pull([&](int, const core::Json&) { return std::optional<std::string>(page(files)); });

  EXPECT_EQ(pull_files(cfg, "proj", dest), 1);
  EXPECT_EQ(read_text(dest / "deep" / std::string(255, 'n')), "fine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(count_lines(c.logged), 1) << log_text();
    std::error_code ec;
    EXPECT_FALSE(fs::exists(dest / c.path, ec));
  }
  EXPECT_EQ(count_lines("\n01:02:03"), 0);
  EXPECT_EQ(count_lines("\x1b"), 0);
}

// The server's version takes the name; a local version that it would replace without having
// agreed with the server before is kept beside it, never lost.
TEST_F(Transfer, PullWritesOnlyWhatDiffersAndKeepsLocalChangesAsConflictCopies) {
  struct Case {
    const char* name;
    std::optional<std::string> local;     // no value: no local file
    std::optional<std::string> recorded;  // the map's entry, as content
    bool written;
    bool copy_kept;
  };
  const std::string remote = "server copy";
  const Case cases[] = {
      {"missing locally", std::nullopt, "v1", true, false},
      {"equal to the server", remote, std::nullopt, false, false},
      {"differs, never recorded", "local", std::nullopt, true, true},
      {"unchanged since recorded", "v1", "v1", true, false},
      {"changed here, not yet pushed", "local edit", "v1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    core::Config pc = make_config(run / "settings", server.url(), "PC-Casa");
    const fs::path dest = run / "dest";
    fs::create_directories(dest);
    if (c.local) write_text(dest / "f.txt", *c.local);
    if (c.recorded) {
      test::save_hashes(
          pc, core::Json{{"proj:project-files", {{"f.txt", core::md5_hex(*c.recorded)}}}});
    }
    const fs::path log = capture_log(run.path());
    server.on_pull([&](int, const core::Json&) {
      return std::optional<std::string>(page(core::Json::array({entry("f.txt", remote)})));
    });
    EXPECT_EQ(pull_files(pc, "proj", dest), c.written ? 1 : 0);
    EXPECT_EQ(read_text(dest / "f.txt"), c.written ? remote : c.local.value_or(""));
    EXPECT_EQ(test::load_hashes(pc)["proj:project-files"].value("f.txt", ""),
              core::md5_hex(remote));
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(dest)) {
      const std::string name = e.path().filename().string();
      if (name != "f.txt") copies.push_back(name);
    }
    if (c.copy_kept) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_TRUE(copies[0].starts_with("f (conflitto PC-Casa ")) << copies[0];
      EXPECT_TRUE(copies[0].ends_with(").txt")) << copies[0];
      EXPECT_EQ(read_text(dest / copies[0]), *c.local);
      EXPECT_NE(read_text(log).find("Conflict f.txt: this PC's version kept as " + copies[0]),
                std::string::npos);
    } else {
      EXPECT_TRUE(copies.empty());
    }
  }
}

// The file a pull writes beside the target and renames over it keeps the old file's permissions.
TEST_F(Transfer, PullKeepsThePermissionsOfTheReplacedFile) {
  const fs::path dest = dir / "dest";
  write_text(dest / "run.sh", "echo old");
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::permissions(dest / "run.sh", mode);
  test::save_hashes(cfg,
                    core::Json{{"proj:project-files", {{"run.sh", core::md5_hex("echo old")}}}});
  server.on_pull([&](int, const core::Json&) {
    return std::optional<std::string>(page(core::Json::array({entry("run.sh", "echo new")})));
  });
  EXPECT_EQ(pull_files(cfg, "proj", dest), 1);
  EXPECT_EQ(read_text(dest / "run.sh"), "echo new");
  EXPECT_EQ(fs::status(dest / "run.sh").permissions(), mode);
}

// What a pull writes takes its mode from where it goes and from the entry's `exec`: a project
// file gains the execute bits the umask allows (as `chmod +x` would), one without the member
// keeps the mode it had; everything written into the session-data folder, conflict copies and
// continued sessions included, is its owner's alone, and the folders made there too.
TEST_F(Transfer, PullSetsExecutableBitsAndKeepsSessionDataToItsOwner) {
  const ScopedUmask umask_022(022);
  auto exec_entry = [](const std::string& path, const std::string& content) {
    core::Json e = entry(path, content);
    e["exec"] = true;
    return e;
  };
  const fs::path files = dir / "files";
  write_text(files / "tool", "old tool");
  fs::permissions(files / "tool", fs::perms(0640));
  const fs::path session = dir / "session";
  write_text(session / "old.jsonl", "{}");
  fs::permissions(session / "old.jsonl", fs::perms(0644));
  write_text(session / "conv.jsonl", "{\"sessionId\": \"conv\", \"n\": 1}\n");
  write_text(session / "memo.md", "this PC's memo");
  fs::permissions(session / "memo.md", fs::perms(0644));
  test::save_hashes(cfg, core::Json{{"proj:project-files", {{"tool", core::md5_hex("old tool")}}},
                                    {"proj:claude-data", {{"old.jsonl", core::md5_hex("{}")}}}});

  server.on_pull([&](int, const core::Json& request) {
    if (request["category"] == core::CATEGORY_PROJECT_FILES) {
      return std::optional<std::string>(page(core::Json::array(
          {exec_entry("run.sh", "#!/bin/sh"), entry("notes.txt", "plain"),
           exec_entry("tool", "new tool"), exec_entry("bin/deep/x.sh", "#!/bin/sh")})));
    }
    return std::optional<std::string>(page(core::Json::array(
        {entry("new.jsonl", "{}\n"), entry("old.jsonl", "{\"v\": 2}"),
         exec_entry("tool-results/out.sh", "ran"), entry("conv.jsonl", "{\"sessionId\": \"conv\"}"),
         entry("memo.md", "the other PC's memo")})));
  });
  EXPECT_EQ(pull_files(cfg, "proj", files), 4);
  EXPECT_EQ(mode_of(files / "run.sh"), 0755u);
  EXPECT_EQ(mode_of(files / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(files / "tool"), 0751u);
  EXPECT_EQ(mode_of(files / "bin" / "deep" / "x.sh"), 0755u);
  EXPECT_EQ(mode_of(files / "bin" / "deep"), 0755u);  // a project's folders as the user makes them

  EXPECT_EQ(pull_files(cfg, "proj", session, core::CATEGORY_CLAUDE_DATA), 5);
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(session)) {
    const std::string rel = fs::relative(e.path(), session).generic_string();
    written.push_back(rel);
    EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << rel;
  }
  // The two conflicts left this PC's versions beside the server's: a session under a new id
  // with the note that names this PC, and a copy of the memo, moved aside as it was.
  EXPECT_EQ(written.size(), 9u) << testing::PrintToString(written);
  EXPECT_EQ(
      std::count_if(written.begin(), written.end(),
                    [](const std::string& rel) { return rel.ends_with(".tavorin-branch.json"); }),
      1);
  EXPECT_EQ(read_text(session / "memo.md"), "the other PC's memo");
}

TEST_F(Transfer, PullPagingStopsWhereTheReplySaysAndAtFiftyPages) {
  struct Case {
    const char* name;
    core::Json has_more;
    core::Json next_offset;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no more", false, 1, 1},
      {"more but offset 0", true, 0, 1},
      {"more but no offset", true, nullptr, 1},
      {"more with a text offset", true, "5", 1},
      {"more, endless", true, 1, 50},
  };
  const std::string incomplete = "Pull proj project-files stopped after 50 pages";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    core::Config pc = make_config(run / "settings", server.url());
    const std::size_t before = server.pull_requests().size();
    server.on_pull([&](int index, const core::Json& request) {
      const std::int64_t offset = request["offset"].get<std::int64_t>();
      const core::Json next = c.next_offset == 1 ? core::Json(offset + 1) : c.next_offset;
      return std::optional<std::string>(page(
          core::Json::array({entry("p" + std::to_string(index) + ".txt", "x")}), c.has_more, next));
    });
    EXPECT_EQ(pull_files(pc, "proj", run / "dest"), static_cast<std::int64_t>(c.requests));
    const auto requests = server.pull_requests();
    ASSERT_EQ(requests.size(), before + c.requests);
    for (std::size_t i = 0; i < c.requests; ++i) {
      const core::Json& r = requests[before + i];
      std::vector<std::string> keys;
      for (const auto& [k, v] : r.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"project", "pc_name", "category", "offset"}));
      EXPECT_EQ(r["offset"], static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(count_lines(incomplete), c.requests == 50 ? 1 : 0);
    if (c.requests == 50) {
      // The next sync goes on where this one stopped, not from the first page again.
      pull_files(pc, "proj", run / "dest");
      EXPECT_EQ(server.pull_requests()[before + 50]["offset"], 50);
    }
  }
}

TEST_F(Transfer, PullOfAnEmptyPageStillSavesTheKey) {
  server.on_pull(
      [](int, const core::Json&) { return std::optional<std::string>(R"({"files": []})"); });
  EXPECT_EQ(pull_files(cfg, "proj", dir / "dest", core::CATEGORY_CLAUDE_DATA), 0);
  const core::Json state = hashes();
  ASSERT_TRUE(state.contains("proj:claude-data"));
  EXPECT_EQ(state["proj:claude-data"], core::Json::object());
}

// A pull killed in the middle of writing a file (here by the file-size limit, which ends the
// process like a crash) leaves the old file whole; the next pull clears its unfinished write.
TEST_F(Transfer, InterruptedPullLeavesTheOldFileWhole) {
  const fs::path dest = dir / "dest";
  const std::string old_content(256 * 1024, 'o');
  write_text(dest / "sub" / "big.bin", old_content);
  const std::string new_content(4 * MiB, 'n');
  const core::Json reply =
      core::Json{{"files", core::Json::array({entry("sub/big.bin", new_content)})}};

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The old file agreed with the server, so the new one simply replaces it.
    HashRecorder rec(cfg);
    rec.record("proj:project-files", "sub/big.bin", core::md5_hex(old_content));
    PullDestination(dest, rec, "proj:project-files", conflict_naming("PC-test"), false)
        .take_reply(reply);
    _exit(0);  // not reached: the write beyond the limit ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_text(dest / "sub" / "big.bin"), old_content);

  auto temp_files = [&] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (e.path().filename().string().starts_with(".tavorin-tmp-")) ++n;
    }
    return n;
  };
  EXPECT_EQ(temp_files(), 1);

  // The next pull (a page that does not even name the file) clears the leftover.
  server.on_pull(
      [](int, const core::Json&) { return std::optional<std::string>(R"({"files": []})"); });
  EXPECT_EQ(pull_files(cfg, "proj", dest), 0);
  EXPECT_EQ(temp_files(), 0);
  EXPECT_EQ(read_text(dest / "sub" / "big.bin"), old_content);
}

}  // namespace tavorin::sync
