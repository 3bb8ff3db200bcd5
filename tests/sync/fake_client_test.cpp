// The sync engine against a server held in memory behind the client interface: no sockets, and
// replies a real server gives only in rare states (a push that refuses some of its files, a
// server without the listing) on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../support/random_bytes.h"
#include "core/content_chunks.h"
#include "core/protocol.h"
#include "fake_server_client.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

class FakeClientSync : public testing::Test {
 protected:
  void SetUp() override {
    log_file = capture_log(dir.path());
    pc.use();
  }
  std::size_t count(const std::string& name) const { return server.asked_for(name).size(); }
  FakeServerClient::Stored* stored(const std::string& path) {
    auto& files = server.files[std::string("proj:") + core::CATEGORY_PROJECT_FILES];
    const auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
  }

  TempDir dir;
  fs::path log_file;
  HomePc pc{dir.path(), "https://unused.invalid", "PC-A"};
  const fs::path folder = pc.folder;
  FakeServerClient server;
};

// The server takes a batch but refuses one file of it: the others are agreed and never sent
// again, the refused one is left over, named in the log and sent again by the next sync, which
// the server then takes.
TEST_F(FakeClientSync, PushReplyRefusingOneFileLeavesOnlyItForTheNextSync) {
  write_text(folder / "a.txt", "alpha");
  write_text(folder / "b.txt", "bravo");
  write_text(folder / "c.txt", "charlie");
  server.refuse_push = [](const std::string& path) {
    return path == "b.txt" ? std::string("folder") : std::string();
  };

  const SyncResult first = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(first.pushed_files, 2);
  EXPECT_EQ(first.left_over, 1);
  ASSERT_NE(stored("a.txt"), nullptr);
  ASSERT_NE(stored("c.txt"), nullptr);
  EXPECT_EQ(stored("b.txt"), nullptr);
  const std::string log = read_text(log_file);
  EXPECT_NE(log.find("b.txt: refused by the server (folder: refused by the test)"),
            std::string::npos)
      << log;

  server.refuse_push = [](const std::string&) { return std::string(); };
  server.asked.clear();
  const SyncResult second = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(second.pushed_files, 1);
  EXPECT_EQ(second.left_over, 0);
  EXPECT_EQ(count("push"), 1u);
  ASSERT_NE(stored("b.txt"), nullptr);
  EXPECT_EQ(stored("b.txt")->content, "bravo");
  // Nothing else went: a and c were agreed the first time.
  EXPECT_EQ(server.files[std::string("proj:") + core::CATEGORY_PROJECT_FILES].size(), 3u);
}

// Another PC's push lands between this PC's listing and its push: the server refuses the file as
// no longer the listed copy, nothing is recorded for it, and the next sync keeps both versions
// (the server's under the name, this PC's as a conflict copy it pushes).
TEST_F(FakeClientSync, PushRefusedAsChangedThereKeepsBothVersionsNextTime) {
  write_text(folder / "a.txt", "v1");
  ASSERT_EQ(sync_project(server, pc.cfg, "proj", folder).pushed_files, 1);
  write_text(folder / "a.txt", "v2 here");
  server.refuse_push = [this](const std::string& path) {
    if (path != "a.txt") return std::string();
    *const_cast<FakeServerClient::Stored*>(stored("a.txt")) = {"v2 there",
                                                               core::md5_hex("v2 there")};
    return std::string("base");
  };
  const SyncResult refused = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(refused.pushed_files, 0);
  EXPECT_EQ(refused.left_over, 1);
  EXPECT_EQ(read_text(folder / "a.txt"), "v2 here");
  EXPECT_NE(read_text(log_file).find("a.txt: changed on the server meanwhile"), std::string::npos);

  server.refuse_push = [](const std::string&) { return std::string(); };
  const SyncResult next = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(next.conflicts, 1);
  EXPECT_EQ(read_text(folder / "a.txt"), "v2 there");
  const auto here = tree_of(folder);
  const auto copy = std::find_if(here.begin(), here.end(), [](const auto& file) {
    return file.first != "a.txt" && file.second == "v2 here";
  });
  ASSERT_NE(copy, here.end()) << "no conflict copy of this PC's version";
  ASSERT_NE(stored(copy->first), nullptr);
  EXPECT_EQ(stored(copy->first)->content, "v2 here");
}

std::string flipped(std::string text, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) text[i] = static_cast<char>(~text[i]);
  return text;
}

// Another PC's push lands between this PC's /blocks and its /push/blocks: the server refuses the
// file as no longer made from the copy it names, nothing is recorded for it and it is not sent
// whole after; the next sync keeps both versions, the server's made here from the chunks this
// PC's version shares with it.
TEST_F(FakeClientSync, BlockPushRefusedAsChangedThereKeepsBothVersionsNextTime) {
  server.offers_blocks = true;
  const std::string base = random_bytes(3'000'000, 5);
  write_text(folder / "model.bin", base);
  ASSERT_EQ(sync_project(server, pc.cfg, "proj", folder).pushed_files, 1);
  const std::string here = flipped(base, 500'000, 4096);
  const std::string there = flipped(base, 2'000'000, 4096);
  write_text(folder / "model.bin", here);
  server.refuse_push = [this, &there](const std::string& path) {
    if (path == "model.bin") {
      *const_cast<FakeServerClient::Stored*>(stored("model.bin")) = {there, core::md5_hex(there)};
    }
    return std::string();
  };
  server.asked.clear();
  const SyncResult refused = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(refused.pushed_files, 0);
  EXPECT_EQ(refused.left_over, 1);
  EXPECT_EQ(count("blocks"), 1u);
  EXPECT_EQ(count("push/blocks"), 1u);
  EXPECT_EQ(count("push"), 0u);
  EXPECT_EQ(read_text(folder / "model.bin"), here);
  EXPECT_EQ(stored("model.bin")->content, there);
  EXPECT_NE(read_text(log_file).find("model.bin: changed on the server meanwhile"),
            std::string::npos);

  server.refuse_push = [](const std::string&) { return std::string(); };
  server.asked.clear();
  const SyncResult next = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(next.conflicts, 1);
  EXPECT_EQ(count("fetch/ranges"), 1u);
  EXPECT_LE(next.bytes_received, 3 * core::CHUNK_MAX_BYTES);
  EXPECT_EQ(read_text(folder / "model.bin"), there);
  const auto tree = tree_of(folder);
  const auto copy = std::find_if(tree.begin(), tree.end(), [&here](const auto& file) {
    return file.first != "model.bin" && file.second == here;
  });
  ASSERT_NE(copy, tree.end()) << "no conflict copy of this PC's version";
  ASSERT_NE(stored(copy->first), nullptr);
  EXPECT_EQ(stored(copy->first)->content, here);
}

// A server without /list gets the classic protocol: the changed files pushed whole, then every
// page of /pull, whose files are written here; nothing is fetched.
TEST_F(FakeClientSync, ServerWithoutListingGetsClassicPushAndPull) {
  server.offers_listing = false;
  write_text(folder / "here.txt", "from this PC");
  server.files[std::string("proj:") + core::CATEGORY_PROJECT_FILES]["there.txt"] = {
      "from another PC", core::md5_hex("from another PC")};

  const SyncResult r = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(r.pushed_files, 1);
  EXPECT_EQ(r.pulled_files, 1);
  EXPECT_EQ(read_text(folder / "there.txt"), "from another PC");
  ASSERT_NE(stored("here.txt"), nullptr);
  EXPECT_EQ(stored("here.txt")->content, "from this PC");
  // Both categories asked for the listing once, then went the classic way.
  EXPECT_EQ(count("list"), 2u);
  EXPECT_EQ(count("pull"), 2u);
  EXPECT_EQ(count("fetch"), 0u);
  EXPECT_EQ(count("push/append"), 0u);
}

// With the listing, a file only the server holds is fetched and one only this PC holds pushed;
// a second sync with nothing changed moves nothing.
TEST_F(FakeClientSync, ListingSyncFetchesAndPushesOnlyWhatDiffers) {
  write_text(folder / "mine.txt", "mine");
  server.files[std::string("proj:") + core::CATEGORY_PROJECT_FILES]["theirs.txt"] = {
      "theirs", core::md5_hex("theirs")};

  const SyncResult r = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(r.pushed_files, 1);
  EXPECT_EQ(r.pulled_files, 1);
  EXPECT_EQ(read_text(folder / "theirs.txt"), "theirs");
  EXPECT_EQ(count("pull"), 0u);

  server.asked.clear();
  const SyncResult again = sync_project(server, pc.cfg, "proj", folder);
  EXPECT_EQ(to_text(again), to_text(SyncResult{}));
  EXPECT_EQ(count("push"), 0u);
  EXPECT_EQ(count("fetch"), 0u);
}

}  // namespace
}  // namespace tavorin::sync
