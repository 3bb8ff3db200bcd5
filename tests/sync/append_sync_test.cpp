// Files that only grew, between simulated PCs through a real tavorin-server: only the new bytes
// cross the network in either direction, anything else goes whole, a base that moved on the
// server ends with both versions kept, and a server without appends gets whole files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>

#include "../support/fast_pauses.h"
#include "../support/loopback_server.h"
#include "../support/wire_counter.h"
#include "claude/session_dir.h"
#include "core/digest.h"
#include "in_process_server.h"
#include "scripted_server.h"
#include "server/sync_server.h"
#include "sync/delta_sync.h"
#include "sync/progress.h"
#include "sync/project_sync.h"
#include "sync/transfer.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

// One turn of a Claude Code conversation in its line form, about `size` bytes.
std::string turn(const std::string& session, int n, std::size_t size) {
  std::string text(size, 'x');
  std::mt19937 rng(static_cast<unsigned>(n));
  for (char& c : text) c = static_cast<char>('a' + rng() % 26);
  return R"({"type":"assistant","uuid":"u)" + std::to_string(n) + R"(","parentUuid":"u)" +
         std::to_string(n - 1) + R"(","sessionId":")" + session +
         R"(","message":{"role":"assistant","content":")" + text + "\"}}\n";
}

const std::string SESSION = "5a1e0000-1111-4222-8333-444455556666";

class AppendSync : public testing::Test {
 protected:
  void SetUp() override {
    log_file = capture_log(dir.path());
    server_ = start_sync_server(dir.path());
    wire = std::make_unique<WireCounter>(server_->port());
  }
  std::string log_text() const { return read_text(log_file); }

  TempDir dir;
  fs::path log_file;
  std::unique_ptr<server::SyncServer> server_;
  std::unique_ptr<WireCounter> wire;
};

}  // namespace

TEST_F(AppendSync, AGrownSessionMovesOnlyItsNewTurnBothWays) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  std::string session;
  for (int i = 1; session.size() < 20'000'000; ++i) session += turn(SESSION, i, 4000);
  const fs::path file_a = a.sessions() / (SESSION + ".jsonl");
  write_text(file_a, session);
  a.sync();
  b.sync();
  const fs::path file_b = b.sessions() / (SESSION + ".jsonl");
  ASSERT_EQ(read_text(file_b), session);

  const std::string grown = turn(SESSION, 100000, 10'000);
  write_text(file_a, session + grown);
  const std::uint64_t before = wire->total();
  TransferProgress& p = transfer_progress();
  const std::int64_t sent = p.bytes_sent, pulled = p.bytes_pulled;
  const SyncResult pushed = a.sync();
  const SyncResult got = b.sync();
  EXPECT_EQ(pushed.pushed_claude, 1);
  EXPECT_EQ(got.pulled_claude, 1);
  EXPECT_EQ(pushed.bytes_sent, static_cast<std::int64_t>(grown.size()));
  EXPECT_EQ(got.bytes_received, static_cast<std::int64_t>(grown.size()));
  EXPECT_EQ(p.bytes_sent - sent, static_cast<std::int64_t>(grown.size()));
  EXPECT_EQ(p.bytes_pulled - pulled, static_cast<std::int64_t>(grown.size()));
  EXPECT_LT(wire->total() - before, 100'000u);
  EXPECT_EQ(read_text(file_b), session + grown);
  EXPECT_EQ(read_text(file_a), session + grown);

  // Both sides agree afterwards: nothing moves.
  const std::uint64_t settled = wire->total();
  EXPECT_EQ(a.sync().bytes_sent, 0);
  EXPECT_EQ(b.sync().bytes_received, 0);
  EXPECT_LT(wire->total() - settled, 10'000u);
}

// What is not an append goes whole, both ways, and arrives byte for byte.
TEST_F(AppendSync, AnythingButAnAppendMovesWhole) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  std::string base;
  for (int i = 1; base.size() < 300'000; ++i) base += turn(SESSION, i, 1000);
  struct Case {
    const char* name;
    std::string content;
  };
  std::string middle = base;
  middle[base.size() / 2] ^= 0x20;
  const Case cases[] = {
      {"changed in the middle, same size", middle},
      {"changed in the middle and longer", middle + turn(SESSION, 9000, 500)},
      {"changed at the start and longer", "!" + base.substr(1) + turn(SESSION, 9001, 500)},
      {"shrunk", base.substr(0, base.size() - 1000)},
  };
  const fs::path file_a = a.folder / "log.jsonl", file_b = b.folder / "log.jsonl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file_a, base);
    a.sync();
    b.sync();
    ASSERT_EQ(read_text(file_b), base);
    write_text(file_a, c.content);
    const std::uint64_t up = wire->up(), down = wire->down();
    EXPECT_EQ(a.sync().bytes_sent, static_cast<std::int64_t>(c.content.size()));
    // Compressed on the wire both ways, but far more than any tail.
    EXPECT_GT(wire->up() - up, c.content.size() / 2);
    const std::uint64_t down_a = wire->down();
    EXPECT_EQ(b.sync().bytes_received, static_cast<std::int64_t>(c.content.size()));
    EXPECT_GT(wire->down() - down_a, c.content.size() / 2);
    EXPECT_LT(down_a - down, 10'000u);
    EXPECT_EQ(read_text(file_b), c.content);
  }
}

// Another PC appended to the same file after this PC listed it: the server refuses the append,
// nothing is recorded, and the next sync keeps both versions on both PCs.
TEST_F(AppendSync, AnAppendOnABaseThatMovedOnKeepsBothVersions) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  const std::string base = "first line\nsecond line\n";
  const fs::path file_a = a.folder / "notes.log", file_b = b.folder / "notes.log";
  write_text(file_a, base);
  a.sync();
  b.sync();
  write_text(file_b, base + "from B\n");
  b.sync();
  write_text(file_a, base + "from A\n");

  // A pushes on the base it listed before B's change reached the server.
  a.use();
  HashRecorder rec(a.cfg);
  const FileEntry entry{"notes.log", core::md5_hex(base + "from A\n"),
                        static_cast<std::int64_t>(base.size() + 7), file_a};
  const PushOutcome out =
      push_entries(a.cfg, rec, "proj", core::CATEGORY_PROJECT_FILES, {&entry},
                   {{"notes.log", {static_cast<std::int64_t>(base.size()), core::md5_hex(base)}}});
  EXPECT_EQ(out.saved, 0);
  EXPECT_EQ(out.changed_there, 1);
  EXPECT_EQ(*rec.find(hash_state_key("proj", core::CATEGORY_PROJECT_FILES), "notes.log"),
            core::md5_hex(base));
  rec.finish();
  EXPECT_NE(log_text().find("notes.log: changed on the server meanwhile"), std::string::npos);

  EXPECT_EQ(a.sync().conflicts, 1);
  b.sync();
  for (const Pc* pc : {&a, &b}) {
    std::map<std::string, std::string> texts;
    for (const auto& e : fs::directory_iterator(pc->folder))
      texts[e.path().filename().string()] = read_text(e.path());
    ASSERT_EQ(texts.size(), 2u) << pc->folder;
    EXPECT_EQ(texts["notes.log"], base + "from B\n");
    const auto copy = std::find_if(texts.begin(), texts.end(), [](const auto& t) {
      return t.first.find("conflitto PC-Casa") != std::string::npos;
    });
    ASSERT_NE(copy, texts.end());
    EXPECT_EQ(copy->second, base + "from A\n");
  }
}

// A server of the protocol before appends: no /push/append (404), and /fetch that passes
// `held` over and sends whole files. Everything still arrives whole.
TEST(AppendFallback, AServerWithoutAppendsGetsAndGivesWholeFiles) {
  TempDir dir;
  capture_log(dir.path());
  ScriptedServer server;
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
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const fs::path folder = dir / "proj";
  const std::string base(50'000, 'b');
  write_text(folder / "run.log", base);
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  sync_project(cfg, "proj", folder);

  // Grown here: sent whole after the server turned down the append endpoint.
  write_text(folder / "run.log", base + "more\n");
  const SyncResult pushed = sync_project(cfg, "proj", folder);
  EXPECT_EQ(pushed.pushed_files, 1);
  EXPECT_EQ(pushed.left_over, 0);
  EXPECT_EQ(pushed.bytes_sent, static_cast<std::int64_t>(base.size() + 5));
  EXPECT_EQ(server.stored("proj", core::CATEGORY_PROJECT_FILES),
            (std::vector<std::pair<std::string, std::string>>{{"run.log", base + "more\n"}}));

  // Grown there: the whole file arrives and replaces the base.
  server.store("proj", core::CATEGORY_PROJECT_FILES, "run.log", base + "more\nand more\n");
  const SyncResult pulled = sync_project(cfg, "proj", folder);
  EXPECT_EQ(pulled.pulled_files, 1);
  EXPECT_EQ(pulled.left_over, 0);
  EXPECT_EQ(pulled.bytes_received, static_cast<std::int64_t>(base.size() + 14));
  EXPECT_EQ(read_text(folder / "run.log"), base + "more\nand more\n");
}

// An append the server turns down for its own content (not for a moved base) goes whole in a
// later batch, and only that one.
TEST(AppendRefused, ForItsDigestTheFileGoesWholeInTheNextBatch) {
  TempDir dir;
  capture_log(dir.path());
  ScriptedServer server;
  const std::string base(50'000, 'b');
  server.store("proj", core::CATEGORY_PROJECT_FILES, "run.log", base);
  std::vector<core::Json> appends;
  server.on_route("/push/append", [&](const core::Json& request) -> std::optional<std::string> {
    appends.push_back(request);
    return R"({"ok": true, "saved": 0, "refused": [{"path": "run.log", "reason": "digest"}]})";
  });
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const fs::path file = dir / "proj" / "run.log";
  write_text(file, base + "more\n");
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  HashRecorder rec(cfg);
  const FileEntry entry{"run.log", core::md5_hex(base + "more\n"),
                        static_cast<std::int64_t>(base.size() + 5), file};
  const PushOutcome out =
      push_entries(cfg, rec, "proj", core::CATEGORY_PROJECT_FILES, {&entry},
                   {{"run.log", {static_cast<std::int64_t>(base.size()), core::md5_hex(base)}}});
  ASSERT_EQ(appends.size(), 1u);
  const core::Json& sent = appends[0]["files"][0];
  EXPECT_EQ(sent["append_at"], base.size());
  EXPECT_EQ(sent["base_md5"], core::md5_hex(base));
  EXPECT_EQ(sent["md5"], core::md5_hex(base + "more\n"));
  EXPECT_EQ(*core::base64_decode_strict(sent["tail_b64"].get<std::string>()), "more\n");
  EXPECT_EQ(out.refused, 0);
  EXPECT_EQ(out.changed_there, 0);
  EXPECT_EQ(server.pushes().size(), 1u);
  EXPECT_EQ(server.stored("proj", core::CATEGORY_PROJECT_FILES),
            (std::vector<std::pair<std::string, std::string>>{{"run.log", base + "more\n"}}));
  EXPECT_EQ(*rec.find(hash_state_key("proj", core::CATEGORY_PROJECT_FILES), "run.log"),
            core::md5_hex(base + "more\n"));
  rec.finish();
}

// A relay in front of the real server, through which a test changes what each side sees.
// With `classic`, it drops every field by which the two sides would agree on more (as a server
// before compression and frames); `cut_fetch` cuts every /fetch reply to half its length;
// `hidden_info` names a member of /info the client does not see (as a server before it).
struct AppendRelay {
  AppendRelay(const std::string& target, bool classic, std::string hidden_info = {}) {
    const auto relay = [this, target, classic, hidden_info](const httplib::Request& req,
                                                            httplib::Response& res) {
      httplib::Client to(target);
      to.set_read_timeout(60, 0);
      to.set_decompress(false);
      httplib::Headers headers;
      for (const auto& [name, value] : req.headers) {
        if ((classic && (name == "Accept" || name == "Accept-Encoding")) || name == "Host" ||
            name == "Content-Length" || name == "Transfer-Encoding" ||
            name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0)
          continue;
        headers.emplace(name, value);
      }
      httplib::Result r = req.method == "GET" ? to.Get(req.path, headers)
                                              : to.Post(req.path, headers, req.body,
                                                        req.get_header_value("Content-Type"));
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      std::string body = r->body;
      if (cut_fetch && req.path == "/fetch") body.resize(body.size() / 2);
      if (!hidden_info.empty() && req.path == "/info" && r->status == 200) {
        core::Json info = core::Json::parse(body);
        info.erase(hidden_info);
        body = info.dump();
      }
      res.set_content(body, r->get_header_value("Content-Type"));
      if (!classic) {
        for (const char* name : {"Content-Encoding", "Accept-Encoding", "Accept-Post"})
          if (r->has_header(name)) res.set_header(name, r->get_header_value(name));
      }
    };
    for (const char* path : {"/info", "/projects"}) server.routes().Get(path, relay);
    for (const char* path : {"/register", "/push", "/push/append", "/pull", "/list", "/fetch",
                             "/options", "/project/delete"})
      server.routes().Post(path, relay);
  }
  LoopbackServer server;
  std::atomic<bool> cut_fetch{false};
};

// A server that negotiates nothing (as one before compression and frames): the client must
// send and take the classic wire, JSON with Base64 and nothing compressed, and still move only
// the tail of a grown file.
TEST_F(AppendSync, AServerThatNegotiatesNothingGetsTheClassicWire) {
  AppendRelay relay(server_->base_url(), true);
  LoopbackServer& classic = relay.server;

  Pc a(dir.path(), classic.url(), "PC-Casa");
  Pc b(dir.path(), classic.url(), "PC-Ufficio");
  std::string session;
  for (int i = 1; session.size() < 2'000'000; ++i) session += turn(SESSION, i, 3000);
  std::string binary(1'500'000, '\0');
  std::mt19937 rng(27);
  for (char& c : binary) c = static_cast<char>(rng() & 0xff);
  const fs::path file_a = a.sessions() / (SESSION + ".jsonl");
  write_text(file_a, session);
  write_text(a.folder / "model.bin", binary);
  a.sync();
  b.sync();
  EXPECT_EQ(read_text(b.sessions() / (SESSION + ".jsonl")), session);
  EXPECT_EQ(read_text(b.folder / "model.bin"), binary);

  const std::string grown = turn(SESSION, 100000, 5000);
  write_text(file_a, session + grown);
  EXPECT_EQ(a.sync().bytes_sent, static_cast<std::int64_t>(grown.size()));
  EXPECT_EQ(b.sync().bytes_received, static_cast<std::int64_t>(grown.size()));
  EXPECT_EQ(read_text(b.sessions() / (SESSION + ".jsonl")), session + grown);

  std::size_t bodies = 0;
  for (const LoopbackServer::Seen& seen : classic.seen(1)) {
    if (seen.method != "POST") continue;
    ++bodies;
    EXPECT_EQ(seen.headers.find("Content-Encoding"), seen.headers.end()) << seen.path;
    const auto type = seen.headers.find("Content-Type");
    ASSERT_NE(type, seen.headers.end()) << seen.path;
    EXPECT_EQ(type->second, "application/json") << seen.path;
    EXPECT_EQ(seen.body.front(), '{') << seen.path;
  }
  EXPECT_GT(bodies, 6u);
}

// Many small files go in batches of a thousand to a server that names that many for a push in
// frames, and in fifties to one that takes no frames or names no larger batch: each batch is
// one transaction of the store, so the project's change counter counts them.
TEST_F(AppendSync, ManySmallFilesGoInTheLargestBatchTheServerNames) {
  struct Case {
    const char* what;
    bool classic;
    const char* hidden_info;
    std::int64_t pushes;
  } cases[] = {
      {"frames and push_frames", false, "", 2},
      {"frames, no push_frames in /info", false, "push_frames", 21},
      {"classic", true, "", 21},
  };
  int n = 0;
  // Each change sets the project's counter one above the store's highest.
  std::int64_t highest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppendRelay relay(server_->base_url(), c.classic, c.hidden_info);
    forget_block_servers();
    Pc pc(dir.path(), relay.server.url(), "PC-" + std::to_string(++n));
    const std::string project = "many" + std::to_string(n);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 1050; ++i) {
      const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
      files[path] = "file " + std::to_string(i) + " of " + c.what + "\n";
      write_text(pc.folder / path, files[path]);
    }
    pc.use();
    const SyncResult r = sync_project(pc.cfg, project, pc.folder);
    EXPECT_EQ(r.pushed_files, 1050);
    EXPECT_EQ(server_->store().generation(project) - highest, c.pushes);
    highest = server_->store().generation(project);
    Pc other(dir.path(), relay.server.url(), "PC-other-" + std::to_string(n));
    other.use();
    sync_project(other.cfg, project, other.folder);
    for (const auto& [path, content] : files) ASSERT_EQ(read_text(other.folder / path), content);
  }
}

// A fetch reply cut short, in frames or compressed, is no reply: nothing of it is written,
// no temporary file stays, and the next sync brings the files whole.
TEST_F(AppendSync, AFetchReplyCutShortWritesNothing) {
  AppendRelay relay(server_->base_url(), false);
  Pc a(dir.path(), relay.server.url(), "PC-Casa");
  Pc b(dir.path(), relay.server.url(), "PC-Ufficio");
  std::string binary(3'000'000, '\0');
  std::mt19937 rng(5);
  for (char& c : binary) c = static_cast<char>(rng() & 0xff);
  std::string notes;
  for (int i = 0; i < 20000; ++i) notes += "line " + std::to_string(i) + " of the notes\n";
  write_text(a.folder / "model.bin", binary);
  write_text(a.folder / "notes.txt", notes);
  a.sync();

  relay.cut_fetch = true;
  {
    FastPauses pauses;  // what counts is that every attempt is refused, not the pauses
    try {
      b.sync();
      ADD_FAILURE() << "a sync whose fetch replies were all cut short ended as if it had them";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
  }
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(b.folder))
    if (entry.is_regular_file()) written.push_back(entry.path());
  EXPECT_TRUE(written.empty()) << written.front();

  relay.cut_fetch = false;
  EXPECT_EQ(b.sync().pulled_files, 2);
  EXPECT_EQ(read_text(b.folder / "model.bin"), binary);
  EXPECT_EQ(read_text(b.folder / "notes.txt"), notes);
}

}  // namespace tavorin::sync
