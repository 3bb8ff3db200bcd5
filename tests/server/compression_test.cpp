// Compressed bodies: a request body in zstd or gzip is stored as if it came plain, one that is
// cut short, malformed or unfolds past the cap is refused with nothing stored, another coding
// is refused as before; a reply is compressed only for a request that said it takes the coding,
// and every reply says which codings request bodies may come in.
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/body_coding.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "server/http_front.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// A Claude-like session: JSON lines that repeat their shape.
std::string session_text(int lines) {
  std::string out;
  // The number differs on each line while the rest repeats, so the text shrinks a lot under zstd
  // or gzip without being one constant run. The size checks in the tests below rely on that. The
  // largest value, 11999 * 7919 = 95020081 for 12000 lines, still fits an int.
  for (int i = 0; i < lines; ++i)
    out += R"({"type":"user","uuid":")" + std::to_string(i * 7919) +
           R"(","message":{"role":"user","content":"run the tests again"}})" + "\n";
  return out;
}

// Builds the JSON form of a push with one file and returns it as text rather than sending it, so
// that a test can compress, cut or extend the exact bytes before they go out.
std::string push_body(const std::string& path, const std::string& content) {
  core::Json files = core::Json::array();
  files.push_back(core::Json{{"path", path}, {"content_b64", core::base64_encode(content)}});
  return core::Json{{"project", "p"},
                    {"pc_name", "PC-A"},
                    {"category", "claude-data"},
                    {"files", files},
                    {"source", "app"}}
      .dump();
}

// Posts with a bare HTTP client so that the test controls the coding fields and sees the reply's
// own bytes. The headers come by value because the access key is added to them here. With the
// client's own decompression left on, the size comparisons and the explicit decoding in the tests
// would no longer work on what the server sent.
httplib::Result post(const std::string& url, const std::string& path, const std::string& body,
                     httplib::Headers headers) {
  httplib::Client client(url);
  client.set_decompress(false);  // the reply as it travelled
  client.set_read_timeout(30, 0);
  headers.emplace("X-Sync-Key", TEST_KEY);
  return client.Post(path, headers, body, "application/json");
}

}  // namespace

TEST_F(ServerTest, ACompressedPushIsStoredAsItsPlainTwin) {
  const std::string content = session_text(2000);
  for (core::BodyCoding coding : {core::BodyCoding::zstd, core::BodyCoding::gzip}) {
    const std::string name(core::coding_name(coding));
    SCOPED_TRACE(name);
    const std::string plain = push_body(name + ".jsonl", content);
    const std::optional<std::string> coded = core::compress_body(plain, coding);
    ASSERT_TRUE(coded);
    // Guards the test itself: a coded body this small cannot be the plain text passed through, so
    // the 200 below is for a body the server had to unfold.
    EXPECT_LT(coded->size(), plain.size() / 4);
    httplib::Result r = post(server_->base_url(), "/push", *coded, {{"Content-Encoding", name}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // In a reply this field speaks of requests: it names the codings the server takes for the next
    // body sent to it.
    EXPECT_EQ(r->get_header_value("Accept-Encoding"), "zstd, gzip");
  }
  // The field the front names a coding with means nothing coming from a client.
  httplib::Result plain = post(server_->base_url(), "/push", push_body("plain.jsonl", content),
                               {{BODY_CODING_FIELD, "zstd"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200) << plain->body;
  const auto files = pull_all("p", "claude-data");
  // One file for each of the two codings and one from the plain push that carried the misleading
  // field. Each has its own path, so a push that was lost shows up as a smaller count instead of
  // being hidden by another's copy.
  ASSERT_EQ(files.size(), 3u);
  for (const auto& [path, stored] : files) EXPECT_EQ(stored, content) << path;
}

TEST_F(ServerTest, ABadCompressedBodyIsRefusedAndNothingIsStored) {
  // The valid body from which the broken ones are made: half of its coded form, its coded form
  // with three bytes added, or the plain text itself under a coding name it does not match.
  const std::string plain = push_body("s.jsonl", session_text(2000));
  const std::string zstd = *core::compress_body(plain, core::BodyCoding::zstd);
  const std::string gzip = *core::compress_body(plain, core::BodyCoding::gzip);
  // 100 MiB of one letter in a string member: a few kilobytes coded, past the 80 MiB cap open.
  const std::string bomb = *core::compress_body(
      R"({"project": "p", "pad": ")" + std::string(100 << 20, 'a') + "\"}", core::BodyCoding::zstd);
  // Keeps the 413 case meaningful: the body is tiny as it travels, so its refusal has to come from
  // the decompressed size. The pad alone is 100 << 20 = 104857600 bytes, against the limit of
  // 83886080.
  ASSERT_LT(bomb.size(), 64u * 1024);
  struct Case {
    const char* name;
    const char* coding;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"zstd cut short", "zstd", zstd.substr(0, zstd.size() / 2), 400, "cut short"},
      {"gzip cut short", "gzip", gzip.substr(0, gzip.size() / 2), 400, "cut short"},
      {"zstd that is no zstd", "zstd", plain, 400, "malformed zstd"},
      {"gzip with bytes after its end", "gzip", gzip + "xyz", 400, "after the end"},
      {"a zstd bomb", "zstd", bomb, 413, "larger than 83886080 bytes once decompressed"},
      {"a coding the server does not take", "br", zstd, 415, "zstd or gzip only"},
      {"two codings", "gzip, zstd", zstd, 415, "zstd or gzip only"},
  };
  // The status tells the kinds of refusal apart: 400 for data that does not decode, 413 for too
  // much of it, 415 for a coding that is not taken. The 415 cases carry a valid zstd body, so it
  // is the field and not the data that gets them refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Result r =
        post(server_->base_url(), "/push", c.body, {{"Content-Encoding", c.coding}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.error), std::string::npos) << r->body;
  }
  EXPECT_TRUE(pull_all("p", "claude-data").empty());
  // Stronger than the empty pull above: the bodies name project "p", and a refused push must not
  // even leave an empty project behind.
  EXPECT_TRUE(projects().empty());
}

TEST_F(ServerTest, AReplyIsCompressedOnlyForARequestThatTakesTheCoding) {
  push("p", "claude-data", {{"s.jsonl", session_text(3000)}});
  const std::string fetch =
      R"({"project": "p", "pc_name": "PC-B", "category": "claude-data", "paths": ["s.jsonl"]})";
  // The reference the later replies are compared with, filled by the first case. That case must
  // stay one with a plain reply: a compressed one would be measured against an empty string and
  // fail the size check.
  std::string plain_reply;
  struct Case {
    const char* accepts;  // nullptr: no Accept-Encoding at all, as the classic client sends
    const char* coding;   // "" for a plain reply
  } cases[] = {{nullptr, ""},         {"identity", ""},       {"br", ""},
               {"gzip", "gzip"},      {"zstd, gzip", "zstd"}, {"gzip, zstd;q=0", "gzip"},
               {"zstd;q=0.5", "zstd"}};
  // The cases cover the choice between codings: zstd wins when both are offered alike, a weight of
  // 0 rules a coding out so that "gzip, zstd;q=0" gives gzip, and a lower weight such as 0.5 still
  // allows it. A coding the server does not know leaves the reply plain instead of causing an
  // error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accepts ? c.accepts : "none");
    httplib::Headers headers;
    if (c.accepts) headers.emplace("Accept-Encoding", c.accepts);
    httplib::Result r = post(server_->base_url(), "/fetch", fetch, headers);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // A missing field reads as an empty string here, so the plain cases also check that no coding
    // is named.
    EXPECT_EQ(r->get_header_value("Content-Encoding"), c.coding);
    std::string body = r->body;
    if (std::optional<core::BodyCoding> coding = core::coding_named(c.coding)) {
      EXPECT_LT(body.size() * 4, plain_reply.size());
      body = core::decode_body(body, *coding, 1 << 30);
    }
    if (plain_reply.empty()) plain_reply = body;
    EXPECT_EQ(body, plain_reply);
  }
}

}  // namespace tavorin::server::testing

namespace tavorin::server::testing {
namespace {

// Repeatable bytes that hardly compress, from a xorshift generator of which the low byte of each
// state is kept. The same size and seed give the same content on each run, so a failure can be
// reproduced.
std::string noise(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  // The state must not start at 0, since shifting and xoring zero gives zero for ever and the
  // output would be all zero bytes. Unsigned arithmetic wraps at 32 bits: seed 3 starts at
  // 3668339988 and seed 5 at 387276918.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace

// A fetch page of megabytes is written as it is sent, from the stored blobs: plain with its
// length, or compressed and chunked for a request that takes a coding; either way the same
// reply, byte for byte, as a page written whole, tails and executable files included.
TEST_F(ServerTest, ALargeFetchReplyIsTheSameStreamedPlainOrCompressed) {
  const std::string text = session_text(12000);  // about 1.3 MB
  const std::string binary = noise(2 * 1024 * 1024 + 7, 3);
  const std::string grown = noise(1024 * 1024 + 1, 5);
  // A true prefix of the stored file, as a client would hold that had an earlier, shorter copy.
  // The request states its size and MD5, and the reply then needs to carry just the remaining
  // 1048577 - 300000 = 748577 bytes.
  const std::string held = grown.substr(0, 300000);
  push("p", "project-files", {{"s.jsonl", text}, {"b.bin", binary}, {"g.bin", grown}});
  const core::Json fetch = {
      {"project", "p"},
      {"category", "project-files"},
      {"paths", {"s.jsonl", "b.bin", "g.bin", "gone"}},
      {"held", {{{"path", "g.bin"}, {"size", held.size()}, {"md5", core::md5_hex(held)}}}}};
  std::string first;
  // The string is both what the request accepts and the coding expected back. The plain pass comes
  // first and sets the reference for the two compressed ones.
  for (const char* accepts : {"", "zstd", "gzip"}) {
    SCOPED_TRACE(accepts);
    httplib::Headers headers;
    if (*accepts) headers.emplace("Accept-Encoding", accepts);
    httplib::Result r = post(server_->base_url(), "/fetch", fetch.dump(), headers);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), accepts);
    std::string body = r->body;
    if (*accepts) {
      // The compressed length is not known until the last byte is produced, so such a reply cannot
      // announce it and goes in chunks. The plain one can, which the other branch checks.
      EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
      body = core::decode_body(body, *core::coding_named(accepts), 1 << 30);
    } else {
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(body.size()));
    }
    if (first.empty()) first = body;
    EXPECT_EQ(body, first);
  }
  const core::Json reply = core::Json::parse(first);
  // Four paths were asked for and three have content. The files are checked by index, so their
  // order in the reply must follow the order of the request.
  ASSERT_EQ(reply["files"].size(), 3u);
  EXPECT_EQ(*core::base64_decode_strict(reply["files"][0]["content_b64"].get<std::string>()), text);
  EXPECT_EQ(*core::base64_decode_strict(reply["files"][1]["content_b64"].get<std::string>()),
            binary);
  EXPECT_EQ(reply["files"][1]["md5"], core::md5_hex(binary));
  EXPECT_EQ(reply["files"][2]["offset"], held.size());
  EXPECT_EQ(*core::base64_decode_strict(reply["files"][2]["tail_b64"].get<std::string>()),
            grown.substr(held.size()));
  EXPECT_EQ(reply["missing"], core::Json::array({"gone"}));
  // The path that does not exist counts as dealt with too: three files and one missing make 4.
  EXPECT_EQ(reply["done"], 4);

  // Asked for in frames, the same page carries the same files raw.
  for (const char* accepts : {"", "zstd"}) {
    SCOPED_TRACE(std::string("frames ") + accepts);
    httplib::Headers headers{{"Accept", core::FRAMES_TYPE}};
    if (*accepts) headers.emplace("Accept-Encoding", accepts);
    httplib::Result r = post(server_->base_url(), "/fetch", fetch.dump(), headers);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), core::FRAMES_TYPE);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), accepts);
    std::string body = r->body;
    if (*accepts) body = core::decode_body(body, core::BodyCoding::zstd, 1 << 30);
    core::FrameReader frames(1 << 30);
    // The reader is used in this order: the body goes in, finish() returns the JSON description of
    // the page, and the raw contents are then taken by file index.
    frames.take(body.data(), body.size());
    const core::Json framed = frames.finish();
    ASSERT_TRUE(frames.framed());
    ASSERT_EQ(framed["files"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      for (const char* member : {"path", "md5"})
        EXPECT_EQ(framed["files"][i][member], reply["files"][i][member]) << i << member;
    }
    // The contents come out as raw bytes with no Base64 step, and the third file is again the tail
    // after the held 300000 bytes, not the whole file.
    EXPECT_EQ(frames.take_content(0), text);
    EXPECT_EQ(frames.take_content(1), binary);
    EXPECT_EQ(framed["files"][2]["offset"], held.size());
    EXPECT_EQ(frames.take_content(2), grown.substr(held.size()));
    EXPECT_EQ(framed["missing"], reply["missing"]);
    EXPECT_EQ(framed["done"], 4);
  }
}

}  // namespace tavorin::server::testing

namespace tavorin::server::testing {
namespace {

// The content type is what marks the body as frames; the same bytes sent as JSON would be read by
// other rules.
httplib::Result post_frame_body(const std::string& url, const std::string& path,
                                const std::string& body) {
  httplib::Client client(url);
  client.set_read_timeout(30, 0);
  return client.Post(path, {{"X-Sync-Key", TEST_KEY}}, body, core::FRAMES_TYPE);
}

}  // namespace

// A push in frames holds up to the thousand files /info names, and one more is refused with
// nothing stored; a push in JSON keeps the classic fifty.
TEST_F(ServerTest, APushInFramesHoldsUpToTheFilesInfoNames) {
  // Shows the layout of a frame body: the signature, then for each file a record with its head and
  // raw content, and last the record describing the batch. The length in a head must equal the
  // bytes that follow it, as in "many7" with length 5.
  auto frames_of = [](int n, const std::string& prefix) {
    std::string body(core::FRAMES_SIGNATURE);
    for (int i = 0; i < n; ++i) {
      const std::string content = prefix + std::to_string(i);
      body += record({{"path", prefix + "/f" + std::to_string(i)}, {"length", content.size()}},
                     content);
    }
    return body + record(BATCH);
  };
  // Works on a copy of the shared batch, because adding files to the original would change it for
  // the other bodies built from it.
  auto json_of = [](int n) {
    core::Json batch = BATCH;
    batch["files"] = core::Json::array();
    for (int i = 0; i < n; ++i)
      batch["files"].push_back({{"path", "json/f" + std::to_string(i)}, {"content_b64", "YQ=="}});
    return batch.dump();
  };
  httplib::Result many = post_frame_body(server_->base_url(), "/push", frames_of(1000, "many"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 200) << many->body;
  EXPECT_EQ(core::Json::parse(many->body)["saved"], 1000);
  // One file past the limit, under a prefix of its own, so that anything wrongly kept from this
  // request can be recognised in the final pull.
  httplib::Result over = post_frame_body(server_->base_url(), "/push", frames_of(1001, "over"));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_NE(over->body.find("1 to 1000 files"), std::string::npos) << over->body;
  httplib::Client client(server_->base_url());
  httplib::Result json =
      client.Post("/push", {{"X-Sync-Key", TEST_KEY}}, json_of(51), "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);
  EXPECT_NE(json->body.find("more than 50"), std::string::npos) << json->body;
  const auto stored = pull_all("p", "project-files");
  ASSERT_EQ(stored.size(), 1000u);
  // rfind with position 0 matches only at the start of the path, so this is a prefix test. A file
  // from the refused frame or JSON push would begin with "over/" or "json/".
  for (const auto& [path, content] : stored) EXPECT_EQ(path.rfind("many/", 0), 0u) << path;
}

// A batch in frames is stored as its JSON twin would be, appends included; one whose frames
// are cut short, overlong, or carry what the JSON form would refuse is refused whole.
TEST_F(ServerTest, APushInFramesIsStoredAsItsJsonTwinAndBadFramesAreRefused) {
  // The explicit length 7 keeps the zero byte and what follows it; built from the literal alone,
  // the string would end after "bin". With the 3000 letters the file has 3007 bytes, which is also
  // the append_at of the tail sent later.
  const std::string base = std::string("bin\0ary", 7) + std::string(3000, 'q');
  const std::string sig(core::FRAMES_SIGNATURE);
  httplib::Result first = post_frame_body(
      server_->base_url(), "/push",
      sig + record({{"path", "a.bin"}, {"exec", true}, {"length", base.size()}}, base) +
          record({{"path", "empty"}, {"length", 0}}) + record(BATCH));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(first->get_header_value("Accept-Post"),
            std::string("application/json, ") + core::FRAMES_TYPE);
  const std::string grown = base + "tail bytes";
  httplib::Result append = post_frame_body(server_->base_url(), "/push/append",
                                           sig +
                                               record({{"path", "a.bin"},
                                                       {"append_at", base.size()},
                                                       {"base_md5", core::md5_hex(base)},
                                                       {"md5", core::md5_hex(grown)},
                                                       {"tail", true},
                                                       {"length", 10}},
                                                      "tail bytes") +
                                               record(BATCH));
  ASSERT_TRUE(append);
  EXPECT_EQ(append->status, 200) << append->body;
  EXPECT_EQ(append->body.find("refused\":[{"), std::string::npos) << append->body;
  auto stored = pull_all("p", "project-files");
  // Still two files: the append extended a.bin in place instead of adding an entry, and the record
  // of length 0 was stored as an empty file rather than skipped.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].second, grown);
  EXPECT_EQ(stored[1].second, "");

  // A valid body that several cases spoil in just one way, by dropping its last three bytes,
  // removing the signature or adding one byte. The refusal can then be put down to that single
  // change.
  const std::string whole = sig + record({{"path", "b"}, {"length", 5}}, "bbbbb") + record(BATCH);
  struct Case {
    const char* name;
    const char* endpoint;
    std::string body;
    const char* error;
  } cases[] = {
      {"cut short", "/push", whole.substr(0, whole.size() - 3), "cut short"},
      {"no signature", "/push", whole.substr(sig.size()), "signature"},
      {"bytes after the end", "/push", whole + "x", "after the last record"},
      {"a length past the body", "/push",
       sig + record({{"path", "b"}, {"length", 1 << 20}}, "bb") + record(BATCH), "length"},
      {"Base64 beside the frames", "/push",
       sig + record({{"path", "b"}, {"content_b64", "YQ=="}, {"length", 1}}, "b") + record(BATCH),
       "Base64"},
      {"a tail on /push", "/push",
       sig +
           record({{"path", "a.bin"},
                   {"append_at", 1},
                   {"base_md5", core::md5_hex("b")},
                   {"md5", core::md5_hex("bb")},
                   {"tail", true},
                   {"length", 1}},
                  "b") +
           record(BATCH),
       "/push/append"},
      {"an empty tail", "/push/append",
       sig + record({{"path", "a.bin"}, {"tail", true}, {"length", 0}}) + record(BATCH), "empty"},
      {"a bad path", "/push", sig + record({{"path", "../x"}, {"length", 0}}) + record(BATCH),
       ".."},
      {"no files", "/push", sig + record(BATCH), "none"},
      {"a wrong byte in the signature", "/push", "\x89TVX" + whole.substr(4), "signature"},
      {"a record of 0 bytes", "/push", sig + std::string(4, '\0') + record(BATCH),
       "malformed frames: a record of 0 bytes"},
      {"a head past its bound", "/push",
       sig + core::frame_head(std::string(core::MAX_FRAME_HEAD + 1, ' ')) + record(BATCH),
       "malformed frames: a record of 65537 bytes"},
      {"a head that is no object", "/push", sig + core::frame_head("[1]") + record(BATCH),
       "malformed frames: a record that is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Result r = post_frame_body(server_->base_url(), c.endpoint, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // Comparing the reason matters because the cases share the status 400; without it, a body
    // refused for an unrelated mistake would pass as well.
    EXPECT_NE(r->body.find(c.error), std::string::npos) << r->body;
  }
  stored = pull_all("p", "project-files");
  // Some bad bodies hold a complete record for "b" before or beside the fault, so a third file
  // here would mean that records were stored before the whole body had been checked. The unchanged
  // a.bin shows the same for the refused tails.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].second, grown);
}

}  // namespace tavorin::server::testing
