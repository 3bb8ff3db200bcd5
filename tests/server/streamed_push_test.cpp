// A push in frames is read from the socket as it arrives and its files staged on disk: whatever
// pieces, coding or framing it comes in, it is stored as sent, a file that replaces its own
// beginning still shares its bytes, and the staging leaves nothing behind. A body that is cut
// short, whose content does not match its record, or that passes a cap is refused with a clear
// error, and nothing of it is stored.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <set>

#include "../support/random_bytes.h"
#include "core/body_coding.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "server/sqlite.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using test::random_bytes;

std::string file_record(const std::string& path, const std::string& content) {
  return record({{"path", path}, {"length", content.size()}}, content);
}

std::string frames_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body(core::FRAMES_SIGNATURE);
  for (const auto& [path, content] : files) body += file_record(path, content);
  return body + record(BATCH);
}

// Sent with its length, or chunked in pieces of `chunk` bytes.
httplib::Result post_frames(const std::string& url, const std::string& path,
                            const std::string& body, httplib::Headers headers = {},
                            std::size_t chunk = 0) {
  httplib::Client client(url);
  client.set_read_timeout(60, 0);
  client.set_write_timeout(60, 0);
  headers.emplace("X-Sync-Key", TEST_KEY);
  if (chunk == 0) return client.Post(path, headers, body, core::FRAMES_TYPE);
  return client.Post(
      path, headers,
      [body, chunk](std::size_t sent, httplib::DataSink& sink) {
        const std::size_t n = std::min(chunk, body.size() - sent);
        if (n > 0 && !sink.write(body.data() + sent, n)) return false;
        if (sent + n == body.size()) sink.done();
        return true;
      },
      core::FRAMES_TYPE);
}

// The names in the data folder: a staging file must never be one of them after a request.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

class StreamedPush : public ServerTest {
 protected:
  std::string stored(const std::string& path) {
    for (const auto& [p, content] : pull_all("p", "project-files")) {
      if (p == path) return content;
    }
    return "(not stored)";
  }
};

}  // namespace

TEST_F(StreamedPush, AFramedPushIsStoredAsSentHoweverItArrives) {
  // Random bytes do not compress; the text does, so the coded cases stage decoded pieces.
  const std::string large = random_bytes(3 << 20, 1);
  std::string text;
  while (text.size() < (2 << 20))
    text += "int main() { return " + std::to_string(text.size()) + "; }\n";
  const std::set<std::string> before = names_in(options_.data_dir);
  struct Case {
    const char* name;
    const char* coding;  // "" for none
    std::size_t chunk;   // 0: with its length
  } cases[] = {
      {"with its length", "", 0},
      {"chunked in small pieces", "", 777},
      {"zstd, with its length", "zstd", 0},
      {"gzip, chunked", "gzip", 4096},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(round++);
    const std::string a = large + tag, b = text + tag;
    std::string body = frames_of({{"a.bin", a}, {"empty", ""}, {"src/b.c", b}});
    httplib::Headers headers;
    if (*c.coding) {
      core::BodyEncoder encoder(*core::coding_named(c.coding));
      std::string coded;
      encoder.put(body, true, coded);
      body = std::move(coded);
      headers.emplace("Content-Encoding", c.coding);
    }
    httplib::Result r = post_frames(server_->base_url(), "/push", body, headers, c.chunk);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(stored("a.bin"), a);
    EXPECT_EQ(stored("src/b.c"), b);
    EXPECT_EQ(stored("empty"), "");
    EXPECT_EQ(names_in(options_.data_dir), before);
  }
}

// A version that is the beginning of the new one keeps no bytes of its own: the staged file is
// compared with it a piece at a time, and both versions still read back whole.
TEST_F(StreamedPush, AStagedFileThatGrewSharesTheBytesOfItsBeginning) {
  const std::string first = random_bytes((2 << 20) + 5, 2);
  const std::string grown = first + random_bytes(1 << 20, 3);
  const std::string other = random_bytes(first.size(), 4);
  const std::string other_grown = random_bytes(first.size() + 10, 8);
  for (const std::string& content : {first, grown}) {
    httplib::Result r =
        post_frames(server_->base_url(), "/push", frames_of({{"s.jsonl", content}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // A file of another beginning, same sizes: its old version keeps its bytes.
  for (const std::string& content : {other, other_grown}) {
    httplib::Result r = post_frames(server_->base_url(), "/push", frames_of({{"o.bin", content}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  SqliteDb db(options_.data_dir / "tavorin.db", 1000);
  auto q = db.prepare("SELECT md5, data IS NULL, coalesce(within, '') FROM contents");
  std::map<std::string, std::pair<bool, std::string>> rows;
  while (q.step()) rows[q.column_text(0)] = {q.column_int(1) != 0, q.column_text(2)};
  const std::string first_md5 = core::md5_hex(first), grown_md5 = core::md5_hex(grown);
  ASSERT_TRUE(rows.count(first_md5));
  EXPECT_EQ(rows[first_md5], std::make_pair(true, grown_md5));
  EXPECT_EQ(rows[core::md5_hex(other)], std::make_pair(false, std::string()));
  for (const char* path : {"s.jsonl", "o.bin"}) {
    auto versions = call("/history/versions",
                         {{"project", "p"}, {"category", "project-files"}, {"path", path}});
    ASSERT_TRUE(versions);
    ASSERT_EQ((*versions)["versions"].size(), 2u);
    for (const core::Json& v : (*versions)["versions"]) {
      auto r = call("/history/fetch", {{"project", "p"}, {"id", v["id"]}});
      ASSERT_TRUE(r && r->contains("content_b64"));
      const std::string content =
          core::base64_decode_strict((*r)["content_b64"].get<std::string>()).value_or("(bad)");
      EXPECT_EQ(core::md5_hex(content), v["md5"]);
      EXPECT_EQ(static_cast<std::int64_t>(content.size()), v["size"].get<std::int64_t>());
    }
  }
}

TEST_F(StreamedPush, ABadOrOversizedBodyIsRefusedAndNothingIsStored) {
  options_.max_body_bytes = 1 << 20;
  restart();
  const std::set<std::string> before = names_in(options_.data_dir);
  const std::string small = random_bytes(40000, 5);
  const std::string whole = frames_of({{"a.bin", small}, {"b.bin", "bbb"}});
  const std::string cut = whole.substr(0, core::FRAMES_SIGNATURE.size() + 4 + 30 + 1000);
  // Two files under the cap each, over it together.
  const std::string over =
      frames_of({{"a.bin", random_bytes(600000, 6)}, {"b.bin", random_bytes(600000, 9)}});
  const std::string text(700000, 'x');
  const std::string bomb =
      *core::compress_body(frames_of({{"a.txt", text}, {"b.txt", text}}), core::BodyCoding::zstd);
  ASSERT_LT(bomb.size(), 64u * 1024);
  struct Case {
    const char* name;
    std::string body;
    const char* coding;
    std::size_t chunk;
    int status;
    const char* error;
  } cases[] = {
      // With its length, a record longer than the body is refused as soon as it is read.
      {"cut short in a file's content", cut, "", 0, 400, "a length of 0 to"},
      {"cut short, chunked", cut, "", 1000, 400, "bytes its record's length states"},
      {"a stated digest that the content does not have",
       std::string(core::FRAMES_SIGNATURE) +
           record({{"path", "a.bin"}, {"md5", core::md5_hex("other")}, {"length", small.size()}},
                  small) +
           record(BATCH),
       "", 0, 400, "does not have the digest"},
      {"a record bigger than the body",
       std::string(core::FRAMES_SIGNATURE) + record({{"path", "a.bin"}, {"length", 5000}}, "abc") +
           record(BATCH),
       "", 0, 400, "length"},
      {"past the cap, with its length", over, "", 0, 413, "larger than"},
      {"past the cap, chunked", over, "", 65536, 413, "larger than"},
      {"past the cap once decompressed", bomb, "zstd", 0, 413, "once decompressed"},
      {"zstd cut short", bomb.substr(0, bomb.size() / 2), "zstd", 0, 400, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (*c.coding) headers.emplace("Content-Encoding", c.coding);
    httplib::Result r = post_frames(server_->base_url(), "/push", c.body, headers, c.chunk);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_NE(r->body.find(c.error), std::string::npos) << r->body;
    EXPECT_EQ(names_in(options_.data_dir), before);
  }
  EXPECT_TRUE(pull_all("p", "project-files").empty());
  EXPECT_TRUE(projects().empty());
  // The server goes on serving: a good push after them is stored.
  httplib::Result r = post_frames(server_->base_url(), "/push", whole);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(stored("a.bin"), small);
}

// A staged tail is appended to its base wherever the base's bytes are: in its own blob, or in
// the blob of a longer content it is the beginning of; the whole is digested and copied a piece
// at a time, and every version still reads back whole.
TEST_F(StreamedPush, AStagedAppendReadsItsBaseWhereverItsBytesAre) {
  const std::string base = random_bytes((3 << 19) + 7, 10);
  const std::string longer = base + random_bytes(500000, 11);
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"s.jsonl", base}, {"s.jsonl", longer}, {"t.jsonl", base}}) {
    httplib::Result r = post_frames(server_->base_url(), "/push", frames_of({{path, content}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // t.jsonl's content is now the beginning of s.jsonl's: its bytes are in that blob.
  const std::string tail = random_bytes(300000, 12);
  auto append = [&](const std::string& path, const std::string& held, const std::string& add) {
    return post_frames(server_->base_url(), "/push/append",
                       std::string(core::FRAMES_SIGNATURE) +
                           record({{"path", path},
                                   {"append_at", held.size()},
                                   {"base_md5", core::md5_hex(held)},
                                   {"md5", core::md5_hex(held + add)},
                                   {"tail", true},
                                   {"length", add.size()}},
                                  add) +
                           record(BATCH));
  };
  for (const auto& [path, held] :
       std::vector<std::pair<std::string, std::string>>{{"t.jsonl", base}, {"s.jsonl", longer}}) {
    SCOPED_TRACE(path);
    httplib::Result r = append(path, held, tail);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(core::Json::parse(r->body)["refused"].size(), 0u) << r->body;
  }
  EXPECT_EQ(stored("t.jsonl"), base + tail);
  EXPECT_EQ(stored("s.jsonl"), longer + tail);
  for (const char* path : {"s.jsonl", "t.jsonl"}) {
    auto versions = call("/history/versions",
                         {{"project", "p"}, {"category", "project-files"}, {"path", path}});
    ASSERT_TRUE(versions);
    for (const core::Json& v : (*versions)["versions"]) {
      auto r = call("/history/fetch", {{"project", "p"}, {"id", v["id"]}});
      ASSERT_TRUE(r && r->contains("content_b64"));
      const std::string content =
          core::base64_decode_strict((*r)["content_b64"].get<std::string>()).value_or("(bad)");
      EXPECT_EQ(core::md5_hex(content), v["md5"]) << path;
    }
  }
}

// An append in frames whose whole does not have the digest it states is refused alone; the held
// copy stays as it was, and a classic JSON push beside it is stored as always.
TEST_F(StreamedPush, AnAppendOfTheWrongDigestIsRefusedAndTheHeldCopyStays) {
  const std::string base = random_bytes(300000, 7);
  push("p", "project-files", {{"s.jsonl", base}});
  const std::string tail = "one more line\n";
  httplib::Result r = post_frames(server_->base_url(), "/push/append",
                                  std::string(core::FRAMES_SIGNATURE) +
                                      record({{"path", "s.jsonl"},
                                              {"append_at", base.size()},
                                              {"base_md5", core::md5_hex(base)},
                                              {"md5", core::md5_hex(base + "another line\n")},
                                              {"tail", true},
                                              {"length", tail.size()}},
                                             tail) +
                                      file_record("new.bin", "new") + record(BATCH));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const core::Json reply = core::Json::parse(r->body);
  ASSERT_EQ(reply["refused"].size(), 1u) << r->body;
  EXPECT_EQ(reply["refused"][0]["reason"], "digest");
  EXPECT_EQ(reply["saved"], 1);
  EXPECT_EQ(stored("s.jsonl"), base);
  EXPECT_EQ(stored("new.bin"), "new");
  push("p", "project-files", {{"classic.txt", "through JSON"}});
  EXPECT_EQ(stored("classic.txt"), "through JSON");
}

}  // namespace tavorin::server::testing
