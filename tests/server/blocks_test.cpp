// Files pushed by their changed blocks: the server makes each from the copy it holds and the
// bytes sent, checks the whole file's digest, and refuses whatever does not fit with nothing
// written; /blocks gives the chunks of the copy held.
#include <gtest/gtest.h>

#include <string>

#include "../support/random_bytes.h"
#include "core/constants.h"
#include "core/content_chunks.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "server/request_checks.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using test::random_bytes;

constexpr const char* BATCH_RECORD =
    R"({"project": "p", "pc_name": "PC-A", "category": "project-files", "source": "app"})";

// A /push/blocks body of one file.
std::string blocks_body(const std::string& record, const std::string& own) {
  return std::string(core::FRAMES_SIGNATURE) + core::frame_head(record) + own +
         core::frame_head(BATCH_RECORD);
}

std::string record_of(const std::string& md5, const std::string& base_md5, std::int64_t size,
                      const std::string& blocks, std::size_t own) {
  return R"({"path": "data/f.bin", "md5": ")" + md5 + R"(", "base_md5": ")" + base_md5 +
         R"(", "size": )" + std::to_string(size) + R"(, "blocks": )" + blocks + R"(, "length": )" +
         std::to_string(own) + "}";
}

class BlocksTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    base = random_bytes(300'000, 5);
    edited = base;
    for (std::size_t i = 150'000; i < 154'096; ++i) edited[i] = static_cast<char>(~edited[i]);
    own = edited.substr(150'000, 4096);
    push("p", "project-files", {{"data/f.bin", base}});
  }
  RawReply send(const std::string& body) {
    return raw_request(server_->base_url(), "POST", "/push/blocks", body, TEST_KEY);
  }
  // The runs that make `edited` from `base`.
  static std::string edit_runs() { return "[[0, 150000], [-1, 4096], [154096, 145904]]"; }
  std::string held() {
    const auto files = pull_all("p", "project-files");
    return files.size() == 1 ? files[0].second : std::string("(not one file)");
  }

  std::string base, edited, own;
};

TEST_F(BlocksTest, InfoNamesBlocksAndTheChunksAreThoseOfTheHeldCopy) {
  const auto info = call("/info");
  ASSERT_TRUE(info);
  ASSERT_TRUE((*info)["blocks"].is_object());
  EXPECT_EQ((*info)["blocks"]["max_file_size"], server::DEFAULT_MAX_FILE_SIZE);

  const auto reply = call("/blocks", {{"project", "p"},
                                      {"category", "project-files"},
                                      {"path", "data/f.bin"},
                                      {"md5", core::md5_hex(base)}});
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["ok"], true);
  const std::vector<core::ContentChunk> expected = core::chunks_of(base);
  ASSERT_EQ((*reply)["chunks"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*reply)["chunks"][i][0], expected[i].length);
    EXPECT_EQ((*reply)["chunks"][i][1], expected[i].md5);
  }
  // Another copy than the one held, or a path not held: no chunks.
  for (const auto& [path, md5] :
       {std::pair<std::string, std::string>{"data/f.bin", core::md5_hex("x")},
        {"data/g.bin", core::md5_hex(base)}}) {
    const auto none = call(
        "/blocks", {{"project", "p"}, {"category", "project-files"}, {"path", path}, {"md5", md5}});
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["ok"], false) << path;
  }
}

TEST_F(BlocksTest, AFileIsMadeFromItsBaseAndTheBytesSentAndKeepsItsHistory) {
  const RawReply r = send(blocks_body(
      record_of(core::md5_hex(edited), core::md5_hex(base), 300'000, edit_runs(), own.size()),
      own));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["saved"], 1);
  EXPECT_TRUE(r.json["refused"].empty());
  EXPECT_EQ(held(), edited);
  const auto versions =
      call("/history/versions",
           {{"project", "p"}, {"category", "project-files"}, {"path", "data/f.bin"}});
  ASSERT_TRUE(versions);
  ASSERT_EQ((*versions)["versions"].size(), 2u);
  EXPECT_EQ((*versions)["versions"][1]["md5"], core::md5_hex(base));
  // Runs may repeat and reorder the base: a file of its second half twice over.
  const std::string twice = base.substr(150'000) + base.substr(150'000);
  const RawReply again =
      send(blocks_body(record_of(core::md5_hex(twice), core::md5_hex(edited), 300'000,
                                 "[[150000, 150000], [150000, 150000]]", 0),
                       ""));
  // The base is the copy held now, `edited`, whose second half is not `base`'s.
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["refused"][0]["reason"], "digest");
  EXPECT_EQ(held(), edited);
}

// Whatever does not fit is refused, and the copy held stays as it was.
TEST_F(BlocksTest, WhatDoesNotFitIsRefusedWithNothingWritten) {
  const std::string md5 = core::md5_hex(edited);
  const std::string base_md5 = core::md5_hex(base);
  const std::string good = blocks_body(record_of(md5, base_md5, 300'000, edit_runs(), 4096), own);
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* reason;  // of the file in `refused` (status 200), or a word of the error
  };
  const Case cases[] = {
      {"a block past the end of the base",
       blocks_body(
           record_of(md5, base_md5, 300'000, "[[0, 150000], [-1, 4096], [200000, 145904]]", 4096),
           own),
       400, "of held content of 300000 bytes"},
      {"runs that do not make the size",
       blocks_body(record_of(md5, base_md5, 300'000, "[[0, 150000], [-1, 4096]]", 4096), own), 400,
       "not the `size`"},
      {"a run longer than the file",
       blocks_body(record_of(md5, base_md5, 300'000, "[[0, 300001]]", 0), ""), 400,
       "within the file's size"},
      {"own bytes the runs do not take",
       blocks_body(record_of(md5, base_md5, 300'000, edit_runs(), 4097), own + "x"), 400,
       "which carries 4097"},
      {"a size over the limit",
       blocks_body(record_of(md5, base_md5, server::DEFAULT_MAX_FILE_SIZE + 1,
                             "[[0, " + std::to_string(server::DEFAULT_MAX_FILE_SIZE + 1) + "]]", 0),
                   ""),
       400, "`size`"},
      {"a base offset below -1",
       blocks_body(record_of(md5, base_md5, 300'000, "[[-2, 300000]]", 0), ""), 400, "a block"},
      {"frames cut short", good.substr(0, good.size() / 2), 400, "malformed frames"},
      {"a record that claims more bytes than the body holds",
       std::string(core::FRAMES_SIGNATURE) +
           core::frame_head(record_of(md5, base_md5, 300'000, "[[-1, 300000]]", 300'000)) + own,
       400, "malformed frames"},
      {"JSON instead of frames", R"({"project": "p"})", 400, "takes a body of type"},
      {"the whole digest of another file",
       blocks_body(record_of(core::md5_hex("other"), base_md5, 300'000, edit_runs(), 4096), own),
       200, "digest"},
      {"a base the server does not hold",
       blocks_body(record_of(md5, core::md5_hex("never"), 300'000, edit_runs(), 4096), own), 200,
       "base"},
  };
  for (const Case& c : cases) {
    const RawReply r = send(c.body);
    ASSERT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.json["saved"], 0) << c.what;
      ASSERT_EQ(r.json["refused"].size(), 1u) << c.what;
      EXPECT_EQ(r.json["refused"][0]["reason"], c.reason) << c.what;
    } else {
      EXPECT_NE(r.json["error"].get<std::string>().find(c.reason), std::string::npos)
          << c.what << ": " << r.body;
    }
    EXPECT_EQ(held(), base) << c.what;
  }
  // A base the server held once but no longer holds at the path (another PC changed it).
  push("p", "project-files", {{"data/f.bin", "changed elsewhere"}});
  const RawReply moved = send(good);
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(moved.json["refused"][0]["reason"], "base");
  const auto files = pull_all("p", "project-files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].second, "changed elsewhere");
  // The same request, fitting, still goes once the base is back.
  push("p", "project-files", {{"data/f.bin", base}});
  EXPECT_EQ(send(good).json["saved"], 1);
  EXPECT_EQ(held(), edited);
}

// The pull's side: /blocks says when the copy held only grew from what the client holds, and
// /fetch/ranges gives the bytes asked for, in frames, or refuses a range past the file.
TEST_F(BlocksTest, RangesOfTheHeldCopyAndAFileThatOnlyGrew) {
  const std::string grown = base + random_bytes(5000, 6);
  push("p", "project-files", {{"data/f.bin", grown}});
  auto blocks = [&](const core::Json& held) {
    core::Json ask = {{"project", "p"},
                      {"category", "project-files"},
                      {"path", "data/f.bin"},
                      {"md5", core::md5_hex(grown)}};
    if (!held.is_null()) ask["held"] = held;
    return raw_request(server_->base_url(), "POST", "/blocks", ask.dump(), TEST_KEY);
  };
  const RawReply prefix = blocks({{"size", base.size()}, {"md5", core::md5_hex(base)}});
  ASSERT_EQ(prefix.status, 200) << prefix.body;
  EXPECT_EQ(prefix.json["grows"], true);
  EXPECT_FALSE(prefix.json.contains("chunks"));
  const RawReply other = blocks({{"size", edited.size()}, {"md5", core::md5_hex(edited)}});
  EXPECT_FALSE(other.json.contains("grows"));
  EXPECT_EQ(other.json["chunks"].size(), core::chunks_of(grown).size());
  EXPECT_EQ(blocks({{"size", -1}, {"md5", core::md5_hex(base)}}).status, 400);

  auto ranges = [&](const std::string& md5, const core::Json& list) {
    const core::Json ask = {{"project", "p"},
                            {"category", "project-files"},
                            {"path", "data/f.bin"},
                            {"md5", md5},
                            {"ranges", list}};
    return raw_request(server_->base_url(), "POST", "/fetch/ranges", ask.dump(), TEST_KEY);
  };
  const RawReply got = ranges(core::md5_hex(grown), {{0, 10}, {300'000, 5000}, {100, 1}});
  ASSERT_EQ(got.status, 200) << got.body;
  core::FrameReader reader(1 << 20);
  reader.take(got.body.data(), got.body.size());
  ASSERT_TRUE(reader.framed());
  const core::Json reply = reader.finish();
  ASSERT_EQ(reply["files"].size(), 1u);
  EXPECT_EQ(reply["files"][0]["path"], "data/f.bin");
  EXPECT_EQ(reader.take_content(0),
            grown.substr(0, 10) + grown.substr(300'000) + grown.substr(100, 1));

  const struct {
    const char* what;
    core::Json list;
  } bad[] = {
      {"a range past the end", {{300'000, 5001}}},
      {"an empty range", {{0, 0}}},
      {"a negative offset", {{-1, 10}}},
      {"no ranges", core::Json::array()},
      {"more than the bound", {{0, MAX_RANGES_BYTES}, {0, 1}}},
      {"a range of three numbers", {{0, 1, 2}}},
  };
  for (const auto& c : bad) {
    const RawReply r = ranges(core::md5_hex(grown), c.list);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
  }
  // The bound is the request's own, whatever the file.
  EXPECT_NE(ranges(core::md5_hex(grown), {{0, MAX_RANGES_BYTES}, {0, 1}})
                .json["error"]
                .get<std::string>()
                .find("in all at most"),
            std::string::npos);
  EXPECT_NE(ranges(core::md5_hex(grown), {{300'000, 5001}})
                .json["error"]
                .get<std::string>()
                .find("past the file"),
            std::string::npos);
  const RawReply gone = ranges(core::md5_hex(base), {{0, 10}});
  ASSERT_EQ(gone.status, 200);
  EXPECT_EQ(gone.json["ok"], false);
}

// A classic client sees the server it always saw: /info keeps its members, and a whole push
// replaces a file stored by blocks.
TEST_F(BlocksTest, AClassicClientSeesTheClassicServer) {
  const auto info = call("/info");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["status"], "running");
  EXPECT_TRUE((*info)["version"].is_string());
  ASSERT_EQ(send(blocks_body(record_of(core::md5_hex(edited), core::md5_hex(base), 300'000,
                                       edit_runs(), 4096),
                             own))
                .status,
            200);
  const std::string whole = random_bytes(200'000, 9);
  const core::Json reply = push("p", "project-files", {{"data/f.bin", whole}});
  EXPECT_EQ(reply["saved"], 1);
  EXPECT_FALSE(reply.contains("refused"));
  EXPECT_EQ(held(), whole);
}

}  // namespace
}  // namespace tavorin::server::testing

namespace tavorin::server::testing {
namespace {

// A file over the whole-file cap, sent whole on /push/blocks (no base): stored, listed only to
// a client that says it takes such files, never carried by /fetch, given by /fetch/ranges; and
// a record that names a base it does not give is refused with nothing stored.
TEST_F(BlocksTest, AFileOverTheWholeFileCapIsTakenWholeAndListedOnlyToThoseWhoTakeIt) {
  const std::string large = random_bytes(core::WHOLE_FILE_MAX_SIZE + 1000, 6);
  const std::string md5 = core::md5_hex(large);
  auto record = [&](const std::string& blocks) {
    return R"({"path": "data/big.img", "md5": ")" + md5 + R"(", "expect": "", "size": )" +
           std::to_string(large.size()) + R"(, "blocks": )" + blocks + R"(, "length": )" +
           std::to_string(large.size()) + "}";
  };
  const RawReply bad = send(
      blocks_body(record("[[0, 1000], [-1, " + std::to_string(large.size() - 1000) + "]]"), large));
  ASSERT_EQ(bad.status, 400) << bad.body;
  EXPECT_NE(bad.json["error"].get<std::string>().find("names a base"), std::string::npos);
  const RawReply r =
      send(blocks_body(record("[[-1, " + std::to_string(large.size()) + "]]"), large));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["saved"], 1);
  EXPECT_TRUE(r.json["refused"].empty());

  auto listed = [&](bool takes_large) {
    core::Json body{{"project", "p"}, {"pc_name", "PC-B"}, {"category", "project-files"}};
    if (takes_large) body["large"] = true;
    const auto page = call("/list", body);
    std::vector<std::string> paths;
    for (const auto& f : (*page)["files"]) paths.push_back(f["path"]);
    return paths;
  };
  EXPECT_EQ(listed(false), (std::vector<std::string>{"data/f.bin"}));
  EXPECT_EQ(listed(true), (std::vector<std::string>{"data/big.img", "data/f.bin"}));
  const auto fetched = call("/fetch", {{"project", "p"},
                                       {"pc_name", "PC-B"},
                                       {"category", "project-files"},
                                       {"paths", {"data/big.img"}}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ((*fetched)["missing"], core::Json({"data/big.img"}));
  const RawReply tail = raw_request(
      server_->base_url(), "POST", "/fetch/ranges",
      core::json_compact_ascii({{"project", "p"},
                                {"category", "project-files"},
                                {"path", "data/big.img"},
                                {"md5", md5},
                                {"ranges", {{static_cast<std::int64_t>(large.size()) - 10, 10}}}}),
      TEST_KEY);
  ASSERT_EQ(tail.status, 200);
  EXPECT_NE(tail.body.find(large.substr(large.size() - 10)), std::string::npos);
}

}  // namespace
}  // namespace tavorin::server::testing
