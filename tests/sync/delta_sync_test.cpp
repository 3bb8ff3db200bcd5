// Syncing by the server's listing between simulated PCs through a real tavorin-server: conflicts
// keep both versions, a quiet sync moves and reads nothing, small pages still bring everything,
// and replies that cannot be trusted are refused.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "../support/loopback_server.h"
#include "claude/session_dir.h"
#include "core/digest.h"
#include "in_process_server.h"
#include "scripted_server.h"
#include "server/sync_server.h"
#include "sync/delta_sync.h"
#include "sync/progress.h"
#include "sync/project_sync.h"
#include "sync/transfer_error.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

class DeltaSync : public testing::Test {
 protected:
  void start_server(std::int64_t page_bytes = server::DEFAULT_PAGE_BYTES,
                    std::size_t list_page_files = 5000) {
    server::ServerOptions options = sync_server_options(dir.path());
    options.page_bytes = page_bytes;
    options.list_page_files = list_page_files;
    server_ = start_sync_server(options);
  }
  void SetUp() override {
    log_file = capture_log(dir.path());
    start_server();
  }
  std::string url() const { return server_->base_url(); }
  std::string log_text() const { return read_text(log_file); }

  TempDir dir;
  fs::path log_file;
  std::unique_ptr<server::SyncServer> server_;
};

std::vector<std::string> names_with(const fs::path& folder, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(Decide, EveryFileFromItsThreeDigests) {
  const std::string a = "a", b = "b", c = "c";
  struct Case {
    const std::string *local, *base, *server;
    Action expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, Action::none},
      {&a, nullptr, nullptr, Action::push},
      {&a, &a, nullptr, Action::push},
      {nullptr, &a, &a, Action::pull},
      {nullptr, nullptr, &a, Action::pull},
      {&a, &a, &a, Action::none},
      {&a, nullptr, &a, Action::record},
      {&a, &b, &a, Action::record},
      {&a, &a, &b, Action::pull},
      {&b, &a, &a, Action::push},
      {&a, nullptr, &b, Action::conflict},
      {&a, &c, &b, Action::conflict},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(decide(k.local, k.base, k.server), k.expected)
        << (k.local ? *k.local : "-") << (k.base ? *k.base : "-") << (k.server ? *k.server : "-");
  }
}

TEST_F(DeltaSync, AnEditOnTwoPcsKeepsBothTextsEverywhereAndCopiesDoNotMultiply) {
  Pc a(dir.path(), url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj", fb = b.home / "proj";
  write_text(fa / "plan.md", "v1");
  a.use();
  sync_project(a.cfg, "proj", fa);
  b.use();
  import_project(b.cfg, "proj", b.home);

  write_text(fa / "plan.md", "text of A");
  write_text(fb / "plan.md", "text of B");
  a.use();
  EXPECT_EQ(sync_project(a.cfg, "proj", fa).pushed_files, 1);
  b.use();
  const SyncResult rb = sync_project(b.cfg, "proj", fb);
  EXPECT_EQ(rb.conflicts, 1);
  EXPECT_NE(log_text().find("Conflict plan.md: this PC's version kept as plan (conflitto "
                            "PC-Ufficio "),
            std::string::npos);
  a.use();
  sync_project(a.cfg, "proj", fa);
  b.use();
  sync_project(b.cfg, "proj", fb);

  for (const fs::path& f : {fa, fb}) {
    EXPECT_EQ(read_text(f / "plan.md"), "text of A");
    const auto copies = names_with(f, "conflitto");
    ASSERT_EQ(copies.size(), 1u) << f;
    EXPECT_TRUE(copies[0].starts_with("plan (conflitto PC-Ufficio ")) << copies[0];
    EXPECT_TRUE(copies[0].ends_with(").md")) << copies[0];
    EXPECT_EQ(read_text(f / copies[0]), "text of B");
  }

  // Changed again on one side only: an ordinary change, no further copy.
  write_text(fb / "plan.md", "B again");
  sync_project(b.cfg, "proj", fb);
  a.use();
  EXPECT_EQ(sync_project(a.cfg, "proj", fa).conflicts, 0);
  EXPECT_EQ(read_text(fa / "plan.md"), "B again");
  EXPECT_EQ(names_with(fa, "conflitto").size(), 1u);
  EXPECT_EQ(names_with(fb, "conflitto").size(), 1u);
}

// Passes every request on to the server at `port`; once armed, it runs the armed step before
// it passes on the next push, standing for another PC that pushed after this one listed.
class RacingRelay {
 public:
  explicit RacingRelay(int port) : back_("127.0.0.1", port) {
    front_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.starts_with("/push") && between_) std::exchange(between_, nullptr)();
      httplib::Headers headers;
      if (req.has_header("X-Sync-Key")) {
        headers.emplace("X-Sync-Key", req.get_header_value("X-Sync-Key"));
      }
      const auto reply =
          back_.Post(req.path, headers, req.body, req.get_header_value("Content-Type"));
      if (!reply) {
        res.status = 502;
        return;
      }
      res.status = reply->status;
      res.set_content(reply->body, reply->get_header_value("Content-Type"));
    });
    port_ = front_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { front_.listen_after_bind(); });
    for (int i = 0; i < 500 && !front_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RacingRelay() {
    front_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void arm(std::function<void()> between) { between_ = std::move(between); }

 private:
  httplib::Server front_;
  httplib::Client back_;
  std::function<void()> between_;
  int port_ = 0;
  std::thread thread_;
};

// Another PC pushes between this PC's listing and its push, to a file both changed and to one
// both created: the server keeps the other PC's versions, this PC records nothing for them and
// counts them as left over, and its next sync keeps both versions of each on both PCs.
TEST_F(DeltaSync, APushNeverReplacesAVersionThisPcHasNotSeen) {
  RacingRelay relay(server_->port());
  Pc a(dir.path(), relay.url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj", fb = b.home / "proj";
  write_text(fa / "plan.md", "v1");
  a.use();
  sync_project(a.cfg, "proj", fa);
  b.use();
  import_project(b.cfg, "proj", b.home);

  write_text(fa / "plan.md", "plan of A");
  write_text(fa / "new.md", "new of A");
  write_text(fb / "plan.md", "plan of B");
  write_text(fb / "new.md", "new of B");
  relay.arm([&] {
    b.use();
    EXPECT_EQ(sync_project(b.cfg, "proj", fb).pushed_files, 2);
    a.use();
  });
  a.use();
  const SyncResult raced = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(raced.pushed_files, 0);
  EXPECT_EQ(raced.left_over, 2);
  EXPECT_NE(log_text().find("plan.md: changed on the server meanwhile"), std::string::npos);

  const SyncResult next = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(next.conflicts, 2);
  EXPECT_EQ(next.left_over, 0);
  b.use();
  sync_project(b.cfg, "proj", fb);
  for (const fs::path& f : {fa, fb}) {
    SCOPED_TRACE(f);
    const auto tree = tree_of(f);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree.at("plan.md"), "plan of B");
    EXPECT_EQ(tree.at("new.md"), "new of B");
    for (const std::string stem : {"plan", "new"}) {
      const auto copies = names_with(f, stem + " (conflitto PC-Casa ");
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(tree.at(copies[0]), stem + " of A");
    }
  }
}

// A's turn, then a later one on B, synced in either order: both branches on both PCs, the one
// with the later turn the newest file everywhere (what `claude --continue` opens), and the
// branch's history line naming the PC that continued it.
TEST_F(DeltaSync, AConversationContinuedOnTwoPcsBecomesTwoSessionsOnBoth) {
  constexpr std::int64_t A_TURN = 1'766'000'000'000'000'000, B_TURN = A_TURN + 60'000'000'000;
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A syncs first" : "B syncs first");
    const std::string project_name = a_first ? "proj" : "proj2";
    const fs::path root = dir / project_name;
    Pc a(root, url(), "PC-Casa");
    Pc b(root, url(), "PC-Ufficio");
    const fs::path fa = a.home / "proj", fb = b.home / "proj";
    write_text(fa / "README.md", "r");
    const std::string id = "7f3e0000-1111-4222-8333-444455556666";
    const std::string start = R"({"type":"user","sessionId":")" + id +
                              R"(","uuid":"u1","message":{"content":"Ciao"}})"
                              "\n";
    a.use();
    const fs::path sa = claude::find_claude_dir(fa).first;
    write_text(sa / (id + ".jsonl"), start);
    sync_project(a.cfg, project_name, fa);
    b.use();
    import_project(b.cfg, project_name, b.home);
    const fs::path sb = claude::find_claude_dir(fb).first;

    auto turn = [&](const char* text, const char* uuid) {
      return R"({"type":"assistant","sessionId":")" + id + R"(","uuid":")" + uuid +
             R"(","parentUuid":"u1","message":{"content":")" + text +
             R"("}})"
             "\n";
    };
    write_text(sa / (id + ".jsonl"), start + turn("on A", "ua"));
    ASSERT_TRUE(set_file_time(sa / (id + ".jsonl"), A_TURN));
    write_text(sb / (id + ".jsonl"), start + turn("on B", "ub"));
    ASSERT_TRUE(set_file_time(sb / (id + ".jsonl"), B_TURN));
    Pc& first = a_first ? a : b;
    Pc& second = a_first ? b : a;
    first.use();
    sync_project(first.cfg, project_name, first.home / "proj");
    second.use();
    EXPECT_EQ(sync_project(second.cfg, project_name, second.home / "proj").conflicts, 1);
    first.use();
    sync_project(first.cfg, project_name, first.home / "proj");

    // The server's version keeps the id; the PC that synced second made its own a branch.
    const std::string kept_turn = a_first ? turn("on A", "ua") : turn("on B", "ub");
    const std::string branch_turn = a_first ? turn("on B", "ub") : turn("on A", "ua");
    const std::string brancher = a_first ? "PC-Ufficio" : "PC-Casa";
    for (const Pc* pc : {&a, &b}) {
      SCOPED_TRACE(pc->cfg.pc_name());
      pc->use();
      const fs::path folder = pc == &a ? fa : fb;
      const fs::path sessions = claude::find_claude_dir(folder).first;
      const auto files = names_with(sessions, ".jsonl");
      ASSERT_EQ(files.size(), 2u);
      EXPECT_EQ(read_text(sessions / (id + ".jsonl")), start + kept_turn);
      const std::string branch_file = files[0] == id + ".jsonl" ? files[1] : files[0];
      const std::string branch_id = branch_file.substr(0, branch_file.size() - 6);
      EXPECT_EQ(branch_id.size(), 36u);
      // The branch is the other PC's conversation under its own id, line for line.
      std::string expected = start + branch_turn;
      for (auto at = expected.find(id); at != std::string::npos; at = expected.find(id, at))
        expected.replace(at, id.size(), branch_id);
      EXPECT_EQ(read_text(sessions / branch_file), expected);
      // Every file keeps the time of its last turn: B's is the newest on both PCs.
      const fs::path b_session = sessions / (a_first ? branch_file : id + ".jsonl");
      const fs::path a_session = sessions / (a_first ? id + ".jsonl" : branch_file);
      EXPECT_EQ(file_stamp(b_session).mtime_ns, B_TURN);
      EXPECT_EQ(file_stamp(a_session).mtime_ns, A_TURN);
      // Both are in this PC's history under its own folder, the branch named by the PC that
      // continued it, with the time of its last turn.
      std::map<std::string, core::Json> lines;
      std::istringstream history(read_text(pc->home / ".claude" / "history.jsonl"));
      for (std::string line; std::getline(history, line);) {
        const core::Json j = core::parse_json(line);
        lines[j.at("sessionId").get<std::string>()] = j;
      }
      const std::string project = claude::claude_project_path(folder).string();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines.at(id).at("display"), "Ciao");
      EXPECT_EQ(lines.at(id).at("project"), project);
      EXPECT_EQ(lines.at(branch_id).at("display"), "Ciao [" + brancher + "]");
      EXPECT_EQ(lines.at(branch_id).at("project"), project);
      EXPECT_EQ(lines.at(branch_id).at("timestamp"), (a_first ? B_TURN : A_TURN) / 1'000'000);
    }
  }
}

TEST_F(DeltaSync, AQuietSyncMovesNoContentAndReadsNoFile) {
  Pc a(dir.path(), url(), "PC-Casa");
  const fs::path fa = a.home / "proj";
  for (int i = 0; i < 40; ++i) {
    write_text(fa / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
               std::string(5000, 'x'));
  }
  age_files(fa);
  a.use();
  sync_project(a.cfg, "proj", fa);
  const auto hashes_time = fs::last_write_time(a.cfg.files().hashes);

  TransferProgress& p = transfer_progress();
  const std::int64_t read = p.bytes_digested, sent = p.bytes_sent, pulled = p.bytes_pulled;
  const SyncResult quiet = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(to_text(quiet),
            "{'pushed_files': 0, 'pushed_claude': 0, 'pulled_files': 0, 'pulled_claude': 0}");
  EXPECT_EQ(p.bytes_digested - read, 0);
  EXPECT_EQ(p.bytes_sent - sent, 0);
  EXPECT_EQ(p.bytes_pulled - pulled, 0);
  EXPECT_EQ(fs::last_write_time(a.cfg.files().hashes), hashes_time);

  // One change: only that file is read and sent.
  write_text(fa / "d1" / "f1", std::string(5000, 'y'));
  EXPECT_EQ(sync_project(a.cfg, "proj", fa).pushed_files, 1);
  EXPECT_EQ(p.bytes_digested - read, 5000);
  EXPECT_EQ(p.bytes_sent - sent, 5000);
}

// A relay in front of the server that keeps the path of each request passing through it.
class Relay {
 public:
  explicit Relay(const std::string& target) : back_(target) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard guard(lock_);
        paths_.push_back(req.path);
      }
      httplib::Headers headers;
      for (const char* name : {"X-Sync-Key"}) {
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
      }
      auto r = req.method == "GET" ? back_.Get(req.path, headers)
                                   : back_.Post(req.path, headers, req.body, "application/json");
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      res.set_content(r->body, "application/json");
    };
    front_.routes().Get(R"(/.*)", forward);
    front_.routes().Post(R"(/.*)", forward);
  }
  std::string url() const { return front_.url(); }
  // The paths asked since the last call.
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(paths_, {});
  }

 private:
  httplib::Client back_;
  test::LoopbackServer front_;
  std::mutex lock_;
  std::vector<std::string> paths_;
};

bool asked(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Once a sync has ended in step, the next asks the server only for its change counter while
// neither side changed: no listing. Whatever changed since, on either side, makes it list again
// and move what it must.
TEST_F(DeltaSync, AQuietSyncAsksOnlyTheCounterUntilEitherSideChanges) {
  Relay relay(url());
  Pc a(dir.path(), relay.url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj";
  write_text(fa / "src" / "main.c", "int main;\n");
  write_text(fa / "notes.md", "notes\n");
  age_files(fa);
  a.use();
  ASSERT_EQ(sync_project(a.cfg, "proj", fa).pushed_files, 2);
  sync_project(a.cfg, "proj", fa);  // its own push moved the counter: listed once more
  relay.take();

  ASSERT_EQ(to_text(sync_project(a.cfg, "proj", fa)),
            "{'pushed_files': 0, 'pushed_claude': 0, 'pulled_files': 0, 'pulled_claude': 0}");
  EXPECT_EQ(relay.take(), std::vector<std::string>{"/wait"});

  // Another PC's change: the counter moved, the listing is asked and the file pulled.
  b.use();
  const fs::path fb = b.home / "proj";
  import_project(b.cfg, "proj", b.home);
  write_text(fb / "notes.md", "notes from the office\n");
  ASSERT_EQ(sync_project(b.cfg, "proj", fb).pushed_files, 1);
  a.use();
  EXPECT_EQ(sync_project(a.cfg, "proj", fa).pulled_files, 1);
  EXPECT_TRUE(asked(relay.take(), "/list"));
  EXPECT_EQ(read_text(fa / "notes.md"), "notes from the office\n");
  sync_project(a.cfg, "proj", fa);
  relay.take();

  // Here: a file gone, a file new, a file edited, each seen without the server's word.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void(const SyncResult&)> check;
  };
  const Case cases[] = {
      {"a file removed here comes back, as without deletions",
       [&] { fs::remove(fa / "src" / "main.c"); },
       [&](const SyncResult& r) {
         EXPECT_EQ(r.pulled_files, 1);
         EXPECT_EQ(read_text(fa / "src" / "main.c"), "int main;\n");
       }},
      {"a new file is pushed", [&] { write_text(fa / "src" / "util.c", "int util;\n"); },
       [&](const SyncResult& r) { EXPECT_EQ(r.pushed_files, 1); }},
      {"an edit is pushed", [&] { write_text(fa / "notes.md", "notes, edited at home\n"); },
       [&](const SyncResult& r) { EXPECT_EQ(r.pushed_files, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    c.check(sync_project(a.cfg, "proj", fa));
    EXPECT_TRUE(asked(relay.take(), "/list"));
    // In step again once the counter its own push moved was listed, and its files older than
    // the racy window (a file written just now is read again, whatever its record says).
    age_files(fa);
    sync_project(a.cfg, "proj", fa);
    relay.take();
    sync_project(a.cfg, "proj", fa);
    EXPECT_EQ(relay.take(), std::vector<std::string>{"/wait"});
  }
  b.use();
  sync_project(b.cfg, "proj", fb);
  EXPECT_EQ(tree_of(fb), tree_of(fa));
}

// Pages far smaller than the project, on both requests: everything arrives, byte for byte.
TEST_F(DeltaSync, AnImportWithSmallPagesArrivesWhole) {
  server_.reset();
  start_server(6000, 16);
  Pc a(dir.path(), url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj";
  std::mt19937 rng(7);
  // Sizes below and above the fetch page; far more files than a listing page.
  for (int i = 0; i < 240; ++i) {
    std::string content(rng() % 5000, '\0');
    for (char& c : content) c = static_cast<char>(rng());
    write_text(fa / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".bin"), content);
  }
  a.use();
  ASSERT_EQ(sync_project(a.cfg, "proj", fa).pushed_files, 240);
  b.use();
  const ImportResult r = import_project(b.cfg, "proj", b.home);
  EXPECT_EQ(r.project_files, 240);
  EXPECT_EQ(r.left_over, 0);
  EXPECT_EQ(tree_of(b.home / "proj"), tree_of(fa));
}

// A server with only the classic pull: a sync that reaches the page limit says so, and the
// next ones go on until everything is here.
TEST(ClassicPull, AProjectBeyondThePageLimitArrivesOverSeveralSyncs) {
  TempDir dir;
  const fs::path log = capture_log(dir.path());
  ScriptedServer server;
  server.set_page_size(2);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 230; ++i) {
    const std::string path = "f" + std::to_string(1000 + i) + ".txt";
    expected[path] = "content " + std::to_string(i);
    server.store("proj", core::CATEGORY_PROJECT_FILES, path, expected[path]);
  }
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const ImportResult first = import_project(cfg, "proj", dir.path());
  EXPECT_EQ(first.project_files, 100);
  EXPECT_GT(first.left_over, 0);
  int syncs = 1;
  for (SyncResult r; syncs < 5; ++syncs) {
    r = sync_project(cfg, "proj", dir / "proj");
    if (r.left_over == 0) break;
  }
  EXPECT_EQ(syncs, 2);  // after the import: 100 + 100 + 30 files
  EXPECT_EQ(tree_of(dir / "proj"), expected);
  const std::string text = read_text(log);
  int warnings = 0;
  for (auto at = text.find("Pull proj project-files stopped after 50 pages");
       at != std::string::npos; at = text.find("Pull proj project-files stopped", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2);
}

TEST(BadReplies, AreRefusedWriteNothingAndTheNextSyncRecovers) {
  const std::string good = core::md5_hex("fine");
  auto listing = [](const core::Json& files) {
    return core::Json{{"files", files}, {"has_more", false}, {"next_after", ""}}.dump();
  };
  auto listed = [](const std::string& path, const std::string& md5, const core::Json& size = 4) {
    return core::Json{{"path", path}, {"md5", md5}, {"size", size}};
  };
  struct Case {
    const char* name;
    std::string list_reply;
    std::string fetch_content;  // what /fetch sends for "ok.txt"
    const char* log_line;
  };
  const Case cases[] = {
      {"path leaves the folder", listing(core::Json::array({listed("../outside.txt", good)})),
       "fine", "refused"},
      {"absolute path", listing(core::Json::array({listed("/tmp/x", good)})), "fine", "refused"},
      {"duplicate path",
       listing(core::Json::array({listed("ok.txt", good), listed("ok.txt", good)})), "fine",
       "repeats \"ok.txt\""},
      {"digest not hex", listing(core::Json::array({listed("ok.txt", "xyz")})), "fine",
       "no valid MD5 digest"},
      {"negative size", listing(core::Json::array({listed("ok.txt", good, -1)})), "fine",
       "no valid size"},
      {"content not as listed", listing(core::Json::array({listed("ok.txt", good)})), "other",
       "content does not match the listed digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = capture_log(dir.path());
    ScriptedServer server;
    const fs::path folder = dir / "box" / "proj";
    write_text(folder / "mine.txt", "mine");
    core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
      if (request["category"] != core::CATEGORY_PROJECT_FILES) return listing(core::Json::array());
      return c.list_reply;
    });
    server.on_route("/fetch", [&](const core::Json& request) -> std::optional<std::string> {
      core::Json files = core::Json::array();
      for (const core::Json& p : request["paths"])
        files.push_back(
            {{"path", p}, {"md5", good}, {"content_b64", core::base64_encode(c.fetch_content)}});
      return core::Json{
          {"files", files}, {"missing", core::Json::array()}, {"done", request["paths"].size()}}
          .dump();
    });
    try {
      const SyncResult r = sync_project(cfg, "proj", folder);
      EXPECT_GT(r.left_over, 0);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.log_line), std::string::npos) << e.what();
    }
    EXPECT_EQ(tree_of(dir / "box"),
              (std::map<std::string, std::string>{{"proj/mine.txt", "mine"}}));
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    if (std::string(c.log_line).find("content") != std::string::npos) {
      EXPECT_NE(read_text(log).find(c.log_line), std::string::npos);
    }

    // The server mends its reply: the next sync brings the file and sends ours.
    server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
      if (request["category"] != core::CATEGORY_PROJECT_FILES) return listing(core::Json::array());
      return listing(core::Json::array({listed("ok.txt", good)}));
    });
    server.on_route("/fetch", [&](const core::Json& request) -> std::optional<std::string> {
      core::Json files = core::Json::array();
      for (const core::Json& p : request["paths"])
        files.push_back({{"path", p}, {"md5", good}, {"content_b64", core::base64_encode("fine")}});
      return core::Json{
          {"files", files}, {"missing", core::Json::array()}, {"done", request["paths"].size()}}
          .dump();
    });
    const SyncResult r = sync_project(cfg, "proj", folder);
    EXPECT_EQ(r.left_over, 0);
    EXPECT_EQ(r.pulled_files, 1);
    EXPECT_EQ(r.pushed_files, 1);  // the scripted listing never holds mine.txt
    EXPECT_EQ(read_text(folder / "ok.txt"), "fine");
  }
}

// A server that pages for ever, repeats, goes back or answers nothing is given up at once: the
// sync ends with an error that says what the server did, and nothing is written.
TEST(HostileServer, PagingThatDoesNotMoveForwardOrHasNoEndEndsTheSync) {
  const std::string good = core::md5_hex("fine");
  auto page = [&](int from, int count, bool more, const std::string& next) {
    core::Json files = core::Json::array();
    char name[32];
    for (int i = from; i < from + count; ++i) {
      std::snprintf(name, sizeof name, "f%07d.txt", i);
      files.push_back({{"path", name}, {"md5", good}, {"size", 4}});
    }
    return core::Json{{"files", files}, {"has_more", more}, {"next_after", next}}.dump();
  };
  auto last_of = [](int from, int count) {
    char name[32];
    std::snprintf(name, sizeof name, "f%07d.txt", from + count - 1);
    return std::string(name);
  };
  using Script = std::function<std::string(const core::Json& request)>;
  struct Case {
    const char* name;
    Script list;
    core::ReplyFault fault;
    const char* logged;
  };
  const Case cases[] = {
      // Plausible pages of 5,000 files that never end.
      {"endless listing",
       [&](const core::Json& r) {
         const int from =
             r.contains("after") ? std::stoi(r["after"].get<std::string>().substr(1)) + 1 : 0;
         return page(from, 5000, true, last_of(from, 5000));
       },
       core::ReplyFault::listing_too_long, "goes on past 500000 files"},
      {"the same page again", [&](const core::Json&) { return page(0, 3, true, last_of(0, 3)); },
       core::ReplyFault::listing_stuck, "repeats \"f0000000.txt\""},
      {"a page that goes back",
       [&](const core::Json& r) {
         return r.contains("after") ? page(1, 3, true, last_of(1, 3))
                                    : page(2, 3, true, last_of(2, 3));
       },
       core::ReplyFault::listing_stuck, "goes back to \"f0000001.txt\""},
      {"empty pages with more to come",
       [&](const core::Json& r) {
         return page(0, 0, true, r.value("after", std::string("a")) + "a");
       },
       core::ReplyFault::listing_stuck, "announces more files in an empty page"},
      {"a next page inside this one",
       [&](const core::Json&) { return page(0, 3, true, last_of(0, 1)); },
       core::ReplyFault::listing_stuck, "without a later starting point"},
      {"a fetch that answers none of its paths",
       [&](const core::Json&) { return page(0, 3, false, ""); }, core::ReplyFault::paging_stuck,
       "answers none of the paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = capture_log(dir.path());
    ScriptedServer server;
    const fs::path folder = dir / "box" / "proj";
    write_text(folder / "mine.txt", "mine");
    core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    int lists = 0;
    server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
      ++lists;
      return c.list(request);
    });
    server.on_route("/fetch", [&](const core::Json&) -> std::optional<std::string> {
      return R"({"files": [], "missing": [], "done": 0})";
    });
    try {
      sync_project(cfg, "proj", folder);
      ADD_FAILURE() << "the sync went through";
    } catch (const TransferError& e) {
      EXPECT_EQ(e.failure, core::ApiFailure::bad_reply);
      EXPECT_EQ(e.fault, c.fault);
      EXPECT_NE(std::string(e.what()).find(c.logged), std::string::npos) << e.what();
    }
    EXPECT_LE(lists, 101);
    EXPECT_EQ(tree_of(dir / "box"),
              (std::map<std::string, std::string>{{"proj/mine.txt", "mine"}}));
    EXPECT_TRUE(server.pushes().empty());
  }
}

TEST(HostileServer, AClassicPullWhoseOffsetDoesNotMoveForwardEndsTheSync) {
  TempDir dir;
  ScriptedServer server;
  const fs::path folder = dir / "box" / "proj";
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  server.on_pull([](int, const core::Json& request) -> std::optional<std::string> {
    const std::int64_t at = request["offset"];
    return core::Json{
        {"files",
         core::Json::array({{{"path", "a.txt"}, {"content_b64", core::base64_encode("a")}}})},
        {"has_more", true},
        {"next_offset", at == 0 ? 5 : at}}
        .dump();
  });
  try {
    import_project(cfg, "proj", dir / "box");
    ADD_FAILURE() << "the import went through";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.fault, core::ReplyFault::paging_stuck);
    EXPECT_NE(std::string(e.what()).find("gives the next offset 5 after 5"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(server.pull_requests().size(), 2u);
}

// The server holds a file "x"; this PC made it a folder and added files beside it: the one path
// that cannot be stored is refused alone and named, and every other file reaches the server.
TEST_F(DeltaSync, AFileFolderClashHoldsBackOnlyItsOwnPath) {
  Pc a(dir.path(), url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj", fb = b.home / "proj";
  write_text(fa / "x", "a file");
  a.use();
  sync_project(a.cfg, "proj", fa);
  b.use();
  import_project(b.cfg, "proj", b.home);
  fs::remove(fb / "x");
  write_text(fb / "x" / "y", "now a folder");
  std::map<std::string, std::string> added;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "notes/n" + std::to_string(i) + ".md";
    write_text(fb / name, "note " + std::to_string(i));
    added[name] = "note " + std::to_string(i);
  }
  const SyncResult rb = sync_project(b.cfg, "proj", fb);
  EXPECT_EQ(rb.pushed_files, 10);
  EXPECT_GE(rb.left_over, 1);
  EXPECT_NE(log_text().find("Push proj project-files x/y: refused by the server (clash: path "
                            "\"x/y\" needs a folder \"x\", which is a file of the project)"),
            std::string::npos)
      << log_text();

  a.use();
  sync_project(a.cfg, "proj", fa);
  added["x"] = "a file";
  EXPECT_EQ(tree_of(fa), added);
}

TEST(ConflictCopyName, ShowsPcAndTimeKeepsTheExtensionAndNeverTakesAUsedName) {
  ConflictNaming naming{"PC:Casa/2", "2026-12-21 0130", nullptr};
  struct Case {
    const char* path;
    bool session_data;
    const char* expected;
  };
  const Case cases[] = {
      {"plan.md", false, "plan (conflitto PC-Casa-2 2026-12-21 0130).md"},
      {"docs/a.tar.gz", false, "docs/a.tar (conflitto PC-Casa-2 2026-12-21 0130).gz"},
      {".env.local", false, ".env (conflitto PC-Casa-2 2026-12-21 0130).local"},
      {".gitignore", false, ".gitignore (conflitto PC-Casa-2 2026-12-21 0130)"},
      {"Makefile", false, "Makefile (conflitto PC-Casa-2 2026-12-21 0130)"},
      {"notes.jsonl", false, "notes (conflitto PC-Casa-2 2026-12-21 0130).jsonl"},
      // In the session-data folder no copy may look like a session to Claude Code.
      {"s1/subagents/agent.jsonl", true,
       "s1/subagents/agent.jsonl (conflitto PC-Casa-2 2026-12-21 0130)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conflict_copy_path(c.path, naming, c.session_data,
                                 [](const std::string&) { return false; }),
              c.expected);
  }
  const std::string first = "plan (conflitto PC-Casa-2 2026-12-21 0130).md";
  const std::string second = "plan (conflitto PC-Casa-2 2026-12-21 0130 2).md";
  EXPECT_EQ(conflict_copy_path("plan.md", naming, false,
                               [&](const std::string& p) { return p == first; }),
            second);
}

// The server takes pulls but refuses every push: a new local file that it holds in another
// version is kept, not overwritten, and the sync says it is not done.
TEST(RefusedPushes, NeverCostALocalFile) {
  TempDir dir;
  capture_log(dir.path());
  ScriptedServer server;
  server.store("proj", core::CATEGORY_PROJECT_FILES, "TODO.md", "from the other PC");
  server.on_push(
      [](int, const core::Json&) { return std::optional<std::string>(R"({"ok": false})"); });
  server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
    core::Json files = core::Json::array();
    for (const auto& [path, content] : server.stored("proj", request["category"]))
      files.push_back({{"path", path}, {"md5", core::md5_hex(content)}, {"size", content.size()}});
    return core::Json{{"files", files}, {"has_more", false}}.dump();
  });
  server.on_route("/fetch", [&](const core::Json& request) -> std::optional<std::string> {
    core::Json files = core::Json::array();
    for (const auto& [path, content] : server.stored("proj", request["category"]))
      files.push_back({{"path", path},
                       {"md5", core::md5_hex(content)},
                       {"content_b64", core::base64_encode(content)}});
    return core::Json{
        {"files", files}, {"missing", core::Json::array()}, {"done", request["paths"].size()}}
        .dump();
  });
  const fs::path folder = dir / "proj";
  write_text(folder / "TODO.md", "mine, never pushed");
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // The refused push is the sync's failure, told once everything else has moved.
  try {
    sync_project(cfg, "proj", folder);
    ADD_FAILURE() << "a sync whose files the server refused must not pass for done";
  } catch (const TransferError& e) {
    EXPECT_GT(e.refused_files, 0);
  }
  const auto copies = names_with(folder, "conflitto");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(folder / copies[0]), "mine, never pushed");
  EXPECT_EQ(read_text(folder / "TODO.md"), "from the other PC");
}

// A server with only the classic endpoints refuses a push: the classic pull that follows keeps
// a change made only here where it is (the server's copy is still the one last agreed), and
// keeps both versions only where the server's copy moved on too.
TEST(ClassicPull, AChangeMadeOnlyHereStaysWhenItsPushWasRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> server_meanwhile;  // another PC's version stored meanwhile
  };
  const Case cases[] = {{"server unchanged", std::nullopt},
                        {"server changed too", std::string("from the other PC")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    capture_log(dir.path());
    ScriptedServer server;
    std::atomic<bool> refuse = false;
    server.on_push([&](int, const core::Json&) {
      return refuse ? std::optional<std::string>(R"({"ok": false, "error": "disk full"})")
                    : std::nullopt;
    });
    const fs::path folder = dir / "proj";
    write_text(folder / "plan.md", "agreed");
    core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    sync_project(cfg, "proj", folder);
    ASSERT_EQ(server.stored("proj", core::CATEGORY_PROJECT_FILES).at(0).second, "agreed");

    if (c.server_meanwhile) {
      server.store("proj", core::CATEGORY_PROJECT_FILES, "plan.md", *c.server_meanwhile);
    }
    write_text(folder / "plan.md", "edited here");
    refuse = true;
    EXPECT_THROW(sync_project(cfg, "proj", folder), TransferError);
    const auto copies = names_with(folder, "conflitto");
    if (!c.server_meanwhile) {
      EXPECT_TRUE(copies.empty());
      EXPECT_EQ(read_text(folder / "plan.md"), "edited here");
    } else {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(read_text(folder / copies[0]), "edited here");
      EXPECT_EQ(read_text(folder / "plan.md"), *c.server_meanwhile);
    }

    // Once the server takes pushes again, what was made here reaches it.
    refuse = false;
    const SyncResult r = sync_project(cfg, "proj", folder);
    EXPECT_EQ(r.left_over, 0);
    std::map<std::string, std::string> stored;
    for (const auto& [path, content] : server.stored("proj", core::CATEGORY_PROJECT_FILES))
      stored[path] = content;
    if (!c.server_meanwhile) {
      EXPECT_EQ(stored, (std::map<std::string, std::string>{{"plan.md", "edited here"}}));
    } else {
      EXPECT_EQ(stored.at("plan.md"), *c.server_meanwhile);
      EXPECT_EQ(stored.at(copies.at(0)), "edited here");
    }
  }
}

}  // namespace tavorin::sync

namespace tavorin::sync {
namespace {

using namespace tavorin::test;

// A rename moves no content: the renamed files are named by the digest the server already
// holds, and a PC that holds that content under the old names copies it from there.
TEST_F(DeltaSync, ARenamedFolderAndAMovedFileGoByTheContentTheServerHolds) {
  Pc a(dir.path(), url(), "PC-Casa");
  Pc b(dir.path(), url(), "PC-Ufficio");
  const fs::path fa = a.home / "proj";
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 30; ++i) {
    const std::string text = "file " + std::to_string(i) + std::string(2000, 'x');
    write_text(fa / "src" / "lib" / ("f" + std::to_string(i) + ".txt"), text);
    texts["src/utils/f" + std::to_string(i) + ".txt"] = text;
  }
  write_text(fa / "big.bin", std::string(300000, 'B'));
  write_text(fa / "same.txt", "twice");
  a.use();
  sync_project(a.cfg, "proj", fa);
  b.use();
  import_project(b.cfg, "proj", b.home);

  fs::rename(fa / "src" / "lib", fa / "src" / "utils");
  fs::create_directories(fa / "moved");
  fs::rename(fa / "big.bin", fa / "moved" / "big.bin");
  write_text(fa / "again.txt", "twice");  // a duplicate is held content too
  const SyncResult renamed = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(renamed.pushed_files, 32);
  EXPECT_EQ(renamed.bytes_sent, 0);
  EXPECT_EQ(renamed.left_over, 0);
  EXPECT_NE(log_text().find("32 files named by content the server holds"), std::string::npos)
      << log_text();

  // The other PC holds every content already: it copies, and receives nothing.
  b.use();
  const SyncResult there_now = sync_project(b.cfg, "proj", b.home / "proj");
  EXPECT_EQ(there_now.pulled_files, 32);
  EXPECT_EQ(there_now.bytes_received, 0);
  EXPECT_EQ(there_now.left_over, 0);
  EXPECT_NE(log_text().find("32 files copied from files this PC holds with the same content"),
            std::string::npos);
  const std::map<std::string, std::string> there = tree_of(b.home / "proj");
  for (const auto& [path, text] : texts) EXPECT_EQ(there.at(path), text) << path;
  EXPECT_EQ(there.at("moved/big.bin"), std::string(300000, 'B'));
  EXPECT_EQ(there.at("again.txt"), "twice");

  // A third PC that holds nothing gets it all whole.
  Pc c(dir.path(), url(), "PC-Terzo");
  c.use();
  const ImportResult imported = import_project(c.cfg, "proj", c.home);
  EXPECT_EQ(tree_of(c.home / "proj"), tree_of(b.home / "proj"));
  EXPECT_EQ(imported.left_over, 0);
}

// A server without /push/copy (an older one) answers 404: the renamed file goes with its
// content; and content the server no longer holds ("missing") is sent whole.
TEST(RenameFallback, AServerWithoutCopiesOrWithoutTheContentGetsTheBytes) {
  TempDir dir;
  capture_log(dir.path());
  for (const bool copies : {false, true}) {
    SCOPED_TRACE(copies ? "the content is missing" : "no /push/copy");
    ScriptedServer server;
    server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
      core::Json files = core::Json::array();
      for (const auto& [path, content] : server.stored("proj", request["category"]))
        files.push_back(
            {{"path", path}, {"md5", core::md5_hex(content)}, {"size", content.size()}});
      return core::Json{{"files", files}, {"has_more", false}}.dump();
    });
    server.on_route("/fetch", [&](const core::Json& request) -> std::optional<std::string> {
      core::Json files = core::Json::array();
      for (const auto& [path, content] : server.stored("proj", request["category"]))
        files.push_back({{"path", path},
                         {"md5", core::md5_hex(content)},
                         {"content_b64", core::base64_encode(content)}});
      return core::Json{
          {"files", files}, {"missing", core::Json::array()}, {"done", request["paths"].size()}}
          .dump();
    });
    std::vector<core::Json> named;
    if (copies) {
      server.on_route("/push/copy", [&](const core::Json& request) -> std::optional<std::string> {
        named.push_back(request);
        core::Json refused = core::Json::array();
        for (const auto& f : request["files"])
          refused.push_back({{"path", f["path"]}, {"reason", "missing"}});
        return core::Json{{"ok", true}, {"saved", 0}, {"refused", refused}}.dump();
      });
    }
    const fs::path folder = dir / (copies ? "b" : "a") / "proj";
    ::setenv("HOME", (dir / (copies ? "b" : "a")).c_str(), 1);
    write_text(folder / "old.txt", "the content");
    core::Config cfg =
        make_config(dir / (copies ? "b" : "a") / "settings", server.url(), "PC-Casa");
    sync_project(cfg, "proj", folder);
    fs::rename(folder / "old.txt", folder / "new.txt");
    const SyncResult r = sync_project(cfg, "proj", folder);
    EXPECT_EQ(r.pushed_files, 1);
    EXPECT_EQ(r.left_over, 0);
    EXPECT_EQ(r.bytes_sent, 11);
    EXPECT_EQ(named.size(), copies ? 1u : 0u);
    const auto stored = server.stored("proj", core::CATEGORY_PROJECT_FILES);
    EXPECT_NE(std::find(stored.begin(), stored.end(),
                        std::pair<std::string, std::string>{"new.txt", "the content"}),
              stored.end());
  }
}

}  // namespace
}  // namespace tavorin::sync
