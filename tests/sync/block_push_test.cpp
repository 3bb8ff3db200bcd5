// A large file changed in its middle, between simulated PCs through a real tavorin-server: only
// the chunks around the change go up, the other PC gets the file byte for byte, and a server
// whose /info does not name blocks sees only the classic push.
#include <gtest/gtest.h>

#include "../support/loopback_server.h"
#include "../support/random_bytes.h"
#include "../support/wire_counter.h"
#include "claude/session_dir.h"
#include "core/content_chunks.h"
#include "core/json_text.h"
#include "in_process_server.h"
#include "server/sync_server.h"
#include "sync/block_transfer.h"
#include "sync/project_sync.h"
#include "sync/quiet_check.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

// A relay to the real server that hides its blocks: /info without the member, and no route to
// /blocks or /push/blocks (as a server from before them answers 404).
struct ClassicRelay {
  explicit ClassicRelay(const std::string& target) {
    const auto relay = [target](const httplib::Request& req, httplib::Response& res) {
      httplib::Client to(target);
      to.set_read_timeout(60, 0);
      to.set_decompress(false);
      const bool info = req.path == "/info";
      httplib::Headers headers;
      for (const auto& [name, value] : req.headers) {
        if (name == "Host" || name == "Content-Length" || name.rfind("REMOTE_", 0) == 0 ||
            name.rfind("LOCAL_", 0) == 0 || (info && name == "Accept-Encoding"))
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
      if (info) {
        core::Json reply = core::parse_json(body);
        reply.erase("blocks");
        body = core::json_compact_ascii(reply);
      }
      res.set_content(body, r->get_header_value("Content-Type"));
      for (const char* name : {"Content-Encoding", "Accept-Encoding", "Accept-Post"})
        if (r->has_header(name)) res.set_header(name, r->get_header_value(name));
    };
    for (const char* path : {"/info", "/projects"}) server.routes().Get(path, relay);
    for (const char* path : {"/register", "/push", "/push/append", "/push/copy", "/pull", "/list",
                             "/fetch", "/options", "/wait", "/tombstones"})
      server.routes().Post(path, relay);
  }
  LoopbackServer server;
};

class BlockPush : public testing::Test {
 protected:
  void SetUp() override {
    log_file = capture_log(dir.path());
    server_ = start_sync_server(dir.path());
    wire = std::make_unique<WireCounter>(server_->port());
    base = random_bytes(8'000'000, 27);
  }
  void TearDown() override { forget_block_servers(); }

  TempDir dir;
  fs::path log_file;
  std::unique_ptr<server::SyncServer> server_;
  std::unique_ptr<WireCounter> wire;
  std::string base;
};

}  // namespace

// Changed in place, grown by an insertion, shrunk by a removal: each time only a few chunks go
// up, and the other PC ends with the file as it is here.
TEST_F(BlockPush, AChangeInTheMiddleSendsOnlyTheChunksAroundIt) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  write_text(a.folder / "model.bin", base);
  a.sync();
  b.sync();
  ASSERT_EQ(read_text(b.folder / "model.bin"), base);

  std::string changed = base;
  for (std::size_t i = 4'000'000; i < 4'004'096; ++i) changed[i] = static_cast<char>(~changed[i]);
  const std::string inserted =
      changed.substr(0, 2'000'000) + random_bytes(4096, 3) + changed.substr(2'000'000);
  const std::string removed = inserted.substr(0, 6'000'000) + inserted.substr(6'004'096);
  for (const std::string* now :
       std::initializer_list<const std::string*>{&changed, &inserted, &removed}) {
    write_text(a.folder / "model.bin", *now);
    const std::uint64_t up = wire->up();
    const std::uint64_t total = wire->total();
    const SyncResult pushed = a.sync();
    EXPECT_EQ(pushed.pushed_files, 1);
    EXPECT_GT(pushed.bytes_sent, 0);
    EXPECT_LE(pushed.bytes_sent, 3 * core::CHUNK_MAX_BYTES);
    // The chunk list comes down, the chunks go up: far below the file either way.
    EXPECT_LT(wire->up() - up, 256'000u);
    EXPECT_LT(wire->total() - total, 256'000u);
    // The other PC fetches only the chunks its copy lacks.
    const std::uint64_t pulled_from = wire->total();
    const SyncResult pulled = b.sync();
    EXPECT_EQ(pulled.pulled_files, 1);
    EXPECT_GT(pulled.bytes_received, 0);
    EXPECT_LE(pulled.bytes_received, 3 * core::CHUNK_MAX_BYTES);
    EXPECT_LT(wire->total() - pulled_from, 256'000u);
    EXPECT_EQ(read_text(b.folder / "model.bin"), *now);
  }
  const std::string log = read_text(log_file);
  EXPECT_NE(log.find("bytes sent, the rest taken from the server's copy"), std::string::npos);
  EXPECT_NE(log.find("bytes fetched, the rest taken from this PC's copy"), std::string::npos);
  // Both agree afterwards: nothing moves.
  EXPECT_EQ(a.sync().bytes_sent, 0);
  EXPECT_EQ(b.sync().bytes_received, 0);
}

// Changed on both PCs: the second to sync makes the other's version from its own chunks and
// keeps its own as a conflict copy; both PCs end with both versions.
TEST_F(BlockPush, ChangedOnBothSidesKeepsBothVersions) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  write_text(a.folder / "model.bin", base);
  a.sync();
  b.sync();
  std::string on_a = base, on_b = base;
  for (std::size_t i = 1'000'000; i < 1'004'096; ++i) on_a[i] = static_cast<char>(~on_a[i]);
  for (std::size_t i = 6'000'000; i < 6'004'096; ++i) on_b[i] = static_cast<char>(~on_b[i]);
  write_text(a.folder / "model.bin", on_a);
  write_text(b.folder / "model.bin", on_b);
  a.sync();
  const std::uint64_t before = wire->down();
  const SyncResult got = b.sync();
  EXPECT_EQ(got.pulled_files, 1);
  // A's version came as a few chunks; B's own goes up whole under its copy's new name.
  EXPECT_LT(wire->down() - before, 256'000u);
  a.sync();
  const auto tree_a = tree_of(a.folder), tree_b = tree_of(b.folder);
  EXPECT_EQ(tree_a, tree_b);
  ASSERT_EQ(tree_b.size(), 2u);
  EXPECT_EQ(tree_b.at("model.bin"), on_a);
  for (const auto& [path, content] : tree_b) {
    if (path != "model.bin") {
      EXPECT_EQ(content, on_b) << path;
    }
  }
}

// A file that only grew goes as its tail, and a small file whole: blocks are for the rest.
TEST_F(BlockPush, AppendsAndSmallFilesGoAsBefore) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  write_text(a.folder / "model.bin", base);
  write_text(a.folder / "small.txt", std::string(100'000, 's'));
  a.sync();
  b.sync();
  const std::string tail = random_bytes(1000, 4);
  write_text(a.folder / "model.bin", base + tail);
  write_text(a.folder / "small.txt", std::string(100'000, 't'));
  const SyncResult pushed = a.sync();
  EXPECT_EQ(pushed.pushed_files, 2);
  EXPECT_EQ(pushed.bytes_sent, static_cast<std::int64_t>(tail.size()) + 100'000);
  b.sync();
  EXPECT_EQ(read_text(b.folder / "model.bin"), base + tail);
  EXPECT_EQ(read_text(b.folder / "small.txt"), std::string(100'000, 't'));
  EXPECT_EQ(read_text(log_file).find("taken from the server's copy"), std::string::npos);
}

// The new client and a server that does not name blocks: the file goes whole, /blocks and
// /push/blocks are never asked, and both PCs end in step.
TEST_F(BlockPush, AServerWithoutBlocksGetsTheWholeFile) {
  ClassicRelay relay(server_->base_url());
  Pc a(dir.path(), relay.server.url(), "PC-Casa");
  Pc b(dir.path(), relay.server.url(), "PC-Ufficio");
  write_text(a.folder / "model.bin", base);
  a.sync();
  b.sync();
  std::string changed = base;
  for (std::size_t i = 4'000'000; i < 4'004'096; ++i) changed[i] = static_cast<char>(~changed[i]);
  write_text(a.folder / "model.bin", changed);
  const SyncResult pushed = a.sync();
  EXPECT_EQ(pushed.pushed_files, 1);
  EXPECT_EQ(pushed.bytes_sent, static_cast<std::int64_t>(changed.size()));
  EXPECT_EQ(b.sync().bytes_received, static_cast<std::int64_t>(changed.size()));
  EXPECT_EQ(read_text(b.folder / "model.bin"), changed);
  bool asked_info = false;
  for (const LoopbackServer::Seen& seen : relay.server.seen(1)) {
    EXPECT_NE(seen.path, "/blocks");
    EXPECT_NE(seen.path, "/push/blocks");
    EXPECT_NE(seen.path, "/fetch/ranges");
    asked_info = asked_info || seen.path == "/info";
  }
  EXPECT_TRUE(asked_info);
  EXPECT_EQ(read_text(log_file).find("taken from the server's copy"), std::string::npos);
}

}  // namespace tavorin::sync

namespace tavorin::sync {
namespace {

// Just over the whole-file requests' cap.
constexpr std::size_t LARGE = 51 * 1024 * 1024;

}  // namespace

// A file over the whole-file cap goes up and comes down in pieces, byte for byte, new and then
// changed in its middle; the server's copy is the file.
TEST_F(BlockPush, AFileOverTheWholeFileCapTravelsInPiecesBothWays) {
  Pc a(dir.path(), wire->url(), "PC-Casa");
  Pc b(dir.path(), wire->url(), "PC-Ufficio");
  std::string large = random_bytes(LARGE, 33);
  write_text(a.folder / "disk.img", large);
  const SyncResult pushed = a.sync();
  EXPECT_EQ(pushed.pushed_files, 1);
  EXPECT_EQ(pushed.excluded, 0);
  const SyncResult pulled = b.sync();
  EXPECT_EQ(pulled.pulled_files, 1);
  EXPECT_EQ(pulled.bytes_received, static_cast<std::int64_t>(LARGE));  // what the result says
  ASSERT_EQ(read_text(b.folder / "disk.img"), large);

  for (std::size_t i = 30'000'000; i < 30'004'096; ++i) large[i] = static_cast<char>(~large[i]);
  write_text(b.folder / "disk.img", large);
  const std::uint64_t up = wire->up();
  EXPECT_EQ(b.sync().pushed_files, 1);
  // Only the chunks around the change went up.
  EXPECT_LT(wire->up() - up, 1'000'000u);
  EXPECT_EQ(a.sync().pulled_files, 1);
  EXPECT_EQ(read_text(a.folder / "disk.img"), large);
  const std::string log = read_text(log_file);
  EXPECT_NE(log.find("bytes sent in pieces"), std::string::npos);
  EXPECT_NE(log.find("bytes fetched in pieces"), std::string::npos);
  EXPECT_EQ(a.sync().bytes_sent, 0);
  EXPECT_EQ(b.sync().bytes_received, 0);
  // In step, with the large file: the next sync is quiet (its check of the folders takes the
  // same files the sync did).
  // (A file written within the racy window is read again by every check: this one is older.)
  ASSERT_TRUE(set_file_time(a.folder / "disk.img",
                            file_stamp(a.folder / "disk.img").mtime_ns - 3'600'000'000'000));
  EXPECT_EQ(a.sync().bytes_sent, 0);
  a.use();
  const std::optional<QuietMark> mark = read_quiet_mark(a.cfg, "proj");
  ASSERT_TRUE(mark);
  EXPECT_TRUE(
      unchanged_here(a.cfg, "proj", a.folder, claude::find_claude_dir(a.folder).first, *mark));
}

// A server that takes no files in pieces, and one whose operator's bound the file passes: the
// file is left out for its size, named in the log, and nothing of it reaches the server.
TEST_F(BlockPush, AFileOverWhatTheServerTakesIsLeftOutForItsSize) {
  ClassicRelay relay(server_->base_url());
  server::ServerOptions options;
  options.data_dir = dir / "bounded-data";
  options.port = 0;
  options.max_file_size = LARGE - 1;
  fs::create_directories(options.data_dir);
  server::SyncServer bounded(options, server::AccessKeys({"test-key"}));
  bounded.start();
  const std::string large = random_bytes(LARGE, 34);
  struct Case {
    const char* what;
    std::string url;
    server::SyncServer* server;
  };
  const Case cases[] = {{"a classic server", relay.server.url(), server_.get()},
                        {"a server bounded below the file", bounded.base_url(), &bounded}};
  for (const Case& c : cases) {
    forget_block_servers();
    Pc a(dir.path() / c.what, c.url, "PC-Casa");
    write_text(a.folder / "disk.img", large);
    write_text(a.folder / "small.txt", "piccolo");
    const SyncResult pushed = a.sync();
    EXPECT_EQ(pushed.pushed_files, 1) << c.what;
    EXPECT_EQ(pushed.excluded, 1) << c.what;
    EXPECT_EQ(pushed.too_large, 1) << c.what;
    const server::ListPage listed =
        c.server->store().list("proj", "project-files", "", "", 100, false);
    ASSERT_EQ(listed.files.size(), 1u) << c.what;
    EXPECT_EQ(listed.files[0].path, "small.txt") << c.what;
    EXPECT_NE(read_text(log_file).find("it is left out for its size"), std::string::npos) << c.what;
  }
  bounded.stop();
}

}  // namespace tavorin::sync
