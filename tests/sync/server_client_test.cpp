// The client of the sync server: each method's request as it goes on the wire (method, path,
// body byte for byte), a push body in JSON and in frames, and the push reply read once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/fast_pauses.h"
#include "../support/loopback_server.h"
#include "core/content_frames.h"
#include "core/json_text.h"
#include "sync/server_client.h"
#include "sync_fixture.h"

namespace tavorin::sync {
using namespace tavorin::test;

namespace {

// The members are project, pc_name and category, in the order in which the expected bodies below
// spell them.
const CategoryHead HEAD{"proj", "PC-A", "project-files"};

// One client call and the single request it must cause. The body stays empty for a GET.
struct WireCase {
  const char* name;
  std::function<void(ServerClient&)> call;
  const char* method;
  const char* path;  // with its query
  std::string body;
};

TEST(ServerClientWire, EachMethodSendsItsRequestInTheServersTextForm) {
  LoopbackServer loop;
  // Both catch-all routes accept any path with a plain success, so a wrong path shows up in the
  // comparison below and not as a failed call.
  loop.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
  });
  loop.routes().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
  });
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", loop.url(), "PC-A");
  HttpServerClient client(cfg);
  // The two fetching calls get a reader each, so neither meets what the other has read.
  core::FrameReader reader(fetch_reply_limit());
  core::FrameReader ranges_reader(fetch_reply_limit());
  // Digests of 32 characters with a different letter each, so a base, an offered beginning and a
  // whole digest that change places show in the body.
  const std::string copy(32, 'a'), held(32, 'b'), whole(32, 'c');
  // The object is left open on purpose: each case that uses it adds its own members and the
  // closing brace.
  const std::string head_members =
      R"({"project": "proj", "pc_name": "PC-A", "category": "project-files")";

  const std::vector<WireCase> cases = {
      {"info", [](ServerClient& c) { c.info(0, 10); }, "GET", "/info", ""},
      {"register", [](ServerClient& c) { c.register_pc("PC-A", "host-a"); }, "POST", "/register",
       R"({"pc_name": "PC-A", "hostname": "host-a"})"},
      {"projects", [](ServerClient& c) { c.projects(false); }, "GET", "/projects", ""},
      {"app projects", [](ServerClient& c) { c.projects(true); }, "GET", "/projects?app_only=true",
       ""},
      {"project delete", [](ServerClient& c) { c.delete_project("proj"); }, "POST",
       "/project/delete", R"({"project": "proj"})"},
      {"first list page", [](ServerClient& c) { c.list_page(HEAD, ""); }, "POST", "/list",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "folders": true})"},
      {"later list page", [](ServerClient& c) { c.list_page(HEAD, "d/\u00e9.txt"); }, "POST",
       "/list",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "folders": true, )"
       R"("after": "d/\u00e9.txt"})"},
      {"fetch",
       [&reader](ServerClient& c) {
         // Both paths are asked for, but just "b.log" comes with a size and a digest and so
         // appears in "held" as well. The size of -1 with an empty digest marks "a.txt" as a file
         // with nothing held.
         c.fetch(HEAD, {{"a.txt", -1, ""}, {"b.log", 4, std::string(32, 'f')}}, reader);
       },
       "POST", "/fetch",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "paths": )"
       R"(["a.txt", "b.log"], "held": [{"path": "b.log", "size": 4, "md5": ")" +
           std::string(32, 'f') + R"("}]})"},
      {"pull",
       [](ServerClient& c) {
         c.pull_page({"proj", "PC-A", "claude-data", 7});
       },
       "POST", "/pull",
       R"({"project": "proj", "pc_name": "PC-A", "category": "claude-data", "offset": 7})"},
      {"push copy",
       [](ServerClient& c) {
         // Optional members are left out and not sent as false or null: "n.sh" has "exec" but no
         // "expect", "m.txt" the reverse.
         c.push_copy(HEAD, {{"n.sh", true, std::string(32, 'a'), std::nullopt},
                            {"m.txt", false, std::string(32, 'b'), std::string(32, 'c')}});
       },
       "POST", "/push/copy",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "files": [)"
       R"({"path": "n.sh", "exec": true, "md5": ")" +
           std::string(32, 'a') + R"("}, {"path": "m.txt", "md5": ")" + std::string(32, 'b') +
           R"(", "expect": ")" + std::string(32, 'c') + R"("}], "source": "app"})"},
      {"push folders",
       [](ServerClient& c) {
         // Folders travel as entries of an ordinary /push, with "folder" and an empty "expect" and
         // without any content member.
         c.push_folders(HEAD, {"e", "f/g"});
       },
       "POST", "/push",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "files": [)"
       R"({"path": "e", "folder": true, "expect": ""}, {"path": "f/g", "folder": true, )"
       R"("expect": ""}], "source": "app"})"},
      {"blocks",
       [&copy](ServerClient& c) {
         // Without an offered beginning there is no "held" member at all; the next case shows the
         // same request with one.
         c.blocks(HEAD, {"big.bin", copy}, std::nullopt);
       },
       "POST", "/blocks", head_members + R"(, "path": "big.bin", "md5": ")" + copy + R"("})"},
      {"blocks offering a beginning",
       [&copy, &held](ServerClient& c) {
         c.blocks(HEAD, {"d/\u00e9.bin", copy}, HeldStart{4096, held});
       },
       "POST", "/blocks",
       head_members + R"(, "path": "d/\u00e9.bin", "md5": ")" + copy +
           R"(", "held": {"size": 4096, "md5": ")" + held + R"("}})"},
      {"push blocks",
       [&copy, &whole](ServerClient& c) {
         // The block lengths add up to the stated size: 1000 + 5 + 1995 = 3000. The pair that
         // starts at -1 stands for bytes carried in the body itself, here the 5 bytes of "hello",
         // and "length" names the same 5.
         BlocksBody body(HEAD, {"run.sh", true, whole, copy, 3000, 77},
                         {{0, 1000}, {-1, 5}, {2000, 1995}});
         body.content() += "hello";
         // Sending uses the body up, hence the move. The closing record with the head's members
         // and "source" follows the content, so it is written here, after the caller has added the
         // last raw byte.
         c.push_blocks(std::move(body));
       },
       "POST", "/push/blocks",
       std::string(core::FRAMES_SIGNATURE) +
           core::frame_head(R"({"path": "run.sh", "exec": true, "md5": ")" + whole +
                            R"(", "base_md5": ")" + copy +
                            R"(", "size": 3000, "mtime_ns": 77, "blocks": [[0, 1000], [-1, 5], )"
                            R"([2000, 1995]], "length": 5})") +
           "hello" + core::frame_head(head_members + R"(, "source": "app"})")},
      {"fetch ranges",
       [&copy, &ranges_reader](ServerClient& c) {
         // Each range goes as a pair in the order given, and the digest beside the path says which
         // version of the file they belong to.
         c.fetch_ranges(HEAD, {"big.bin", copy}, {{0, 8192}, {65536, 100}}, ranges_reader);
       },
       "POST", "/fetch/ranges",
       head_members + R"(, "path": "big.bin", "md5": ")" + copy +
           R"(", "ranges": [[0, 8192], [65536, 100]]})"},
      {"tombstones",
       [](ServerClient& c) {
         // This request names no pc_name, unlike those built from HEAD.
         c.tombstones("proj", "project-files", {"x", "y"});
       },
       "POST", "/tombstones",
       R"({"project": "proj", "category": "project-files", "paths": ["x", "y"]})"},
      {"files delete",
       [](ServerClient& c) {
         // "md5" is sent even when it is empty, as for the folder "e", while "folder" appears just
         // when it is true.
         c.delete_files(HEAD, {{"x", std::string(32, 'd'), false}, {"e", "", true}});
       },
       "POST", "/files/delete",
       R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "files": [)"
       R"({"path": "x", "md5": ")" +
           std::string(32, 'd') + R"("}, {"path": "e", "md5": "", "folder": true}]})"},
      {"options read", [](ServerClient& c) { c.options("proj", std::nullopt); }, "POST", "/options",
       R"({"project": "proj"})"},
      {"options set",
       [](ServerClient& c) {
         // A name and value become the "set" object; the read above passes std::nullopt and sends
         // the project alone.
         c.options("proj", std::pair{"deletions", true});
       },
       "POST", "/options", R"({"project": "proj", "set": {"deletions": true}})"},
      {"wait",
       [](ServerClient& c) {
         // The projects keep the caller's order, "b" before "a", and -1 is sent as it is. Of the
         // three numbers just the first goes into the body, as "timeout".
         c.wait({{"b", 3}, {"a", -1}}, 60, 0, 90);
       },
       "POST", "/wait", R"({"projects": {"b": 3, "a": -1}, "timeout": 60})"},
      {"history versions",
       [](ServerClient& c) { c.history_versions("proj", "claude-data", "s.jsonl"); }, "POST",
       "/history/versions", R"({"project": "proj", "category": "claude-data", "path": "s.jsonl"})"},
      {"history files", [](ServerClient& c) { c.history_files("proj", true); }, "POST",
       "/history/files", R"({"project": "proj", "deleted": true})"},
      {"history fetch", [](ServerClient& c) { c.history_fetch("proj", 42); }, "POST",
       "/history/fetch", R"({"project": "proj", "id": 42})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    cases[i].call(client);
    const auto seen = loop.seen(i + 1);
    // A call must add exactly one request. A repeated attempt or an extra question to the server
    // would raise the count, and would also shift the request that the next case looks at.
    ASSERT_EQ(seen.size(), i + 1);
    const LoopbackServer::Seen& got = seen.back();
    EXPECT_EQ(got.method, cases[i].method);
    // The server records the app_only value apart from the path, so it is put back into the form
    // the table uses, such as "/projects?app_only=true".
    const std::string query = got.query_app_only.empty() ? "" : "?app_only=" + got.query_app_only;
    EXPECT_EQ(got.path + query, cases[i].path);
    EXPECT_EQ(got.body, cases[i].body);
  }
}

// A batch in JSON: entries separated, a whole file with its expected copy and time, an executable
// append with its base; an entry cut back leaves no trace.
TEST(ServerClientWire, PushBodyInJson) {
  // The second argument picks the form: false for JSON, true for frames.
  PushBody body(HEAD, false, 0);
  body.separate(false);
  // The null pointer means no "expect" member. In JSON the time is written by close_whole, after
  // the content, so the 0 given here leaves no trace and 11 is what appears.
  body.open_whole({"a.txt", false, ""}, nullptr, 0, 3);
  // The caller adds text that is already Base64; the body takes it as it is.
  body.content() += "YWJj";
  body.close_whole(11);
  // Taken before the separator, so the cut below removes the comma together with the half-written
  // entry. A size taken after it would leave two commas in a row.
  const std::size_t before = body.size();
  body.separate(true);
  body.open_whole({"gone.txt", false, ""}, nullptr, 0, 1);
  body.cut(before);
  body.separate(true);
  const std::string base(32, '1'), whole(32, '2'), expect(32, '3');
  body.open_append({"run.sh", true, ""}, 5, base, 22, 2);
  body.content() += "ZGU=";
  // The digest of the whole file follows the tail in JSON, so the caller need not know it until
  // the tail has been written.
  body.close_append(whole, 22);
  body.separate(true);
  // A link carries its target in "link" and content as well. The pointer to `expect` is not null
  // this time, so that member is written.
  body.open_whole({"l", false, "a.txt"}, &expect, 0, 5);
  body.content() += "YS50eHQ=";
  body.close_whole(33);
  // finish() closes the list, adds "source" and gives the text away, so it is called on a moved
  // body that is not used again.
  EXPECT_EQ(std::move(body).finish(),
            R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "files": [)"
            R"({"path": "a.txt", "content_b64": "YWJj", "mtime_ns": 11}, )"
            R"({"path": "run.sh", "exec": true, "append_at": 5, "base_md5": ")" +
                base + R"(", "tail_b64": "ZGU=", "md5": ")" + whole +
                R"(", "mtime_ns": 22}, {"path": "l", "link": "a.txt", "expect": ")" + expect +
                R"(", "content_b64": "YS50eHQ=", "mtime_ns": 33}], "source": "app"})");
}

// The same in frames: the signature, each file's record before its raw bytes (an append's
// whole digest written over its placeholder), the batch's members in the last record.
TEST(ServerClientWire, PushBodyInFrames) {
  PushBody body(HEAD, true, 0);
  body.separate(true);  // no separators between records
  // A record stands before its bytes, so the time 11 and the length 3 must be known on opening,
  // unlike in JSON, where the time can wait for the closing call.
  body.open_whole({"a.txt", false, ""}, nullptr, 11, 3);
  body.content() += "abc";
  body.close_whole(11);
  const std::string base(32, '1'), whole(32, '2');
  body.open_append({"b.txt", false, ""}, 5, base, 22, 2);
  body.content() += "de";
  // The new digest has the same 32 characters as the placeholder, so writing it over leaves the
  // record's length and all that follows in place.
  body.close_append(whole, 22);
  const std::string expected =
      std::string(core::FRAMES_SIGNATURE) +
      core::frame_head(R"({"path": "a.txt", "mtime_ns": 11, "length": 3})") + "abc" +
      core::frame_head(R"({"path": "b.txt", "append_at": 5, "base_md5": ")" + base +
                       R"(", "md5": ")" + whole +
                       R"(", "mtime_ns": 22, "tail": true, "length": 2})") +
      "de" +
      core::frame_head(
          R"({"project": "proj", "pc_name": "PC-A", "category": "project-files", "source": "app"})");
  EXPECT_EQ(std::move(body).finish(), expected);
}

// Builds the result of a request answered with status 200 and this JSON text, so the reply readers
// can be tested without a server.
core::ApiResult answered(const char* text) {
  core::ApiResult r;
  r.emplace(core::parse_json(text));
  r.status = 200;
  return r;
}

// A fetch page may hold a whole file of the largest size in Base64.
TEST(ServerClientWire, FetchRepliesMayHoldTheLargestFile) {
  // Base64 turns 3 bytes into 4 characters, so 50 MiB become about 69.9 million. The limit must be
  // greater and not equal, as the JSON around the content needs room too.
  EXPECT_GT(fetch_reply_limit(), 50 * 1024 * 1024 * 4 / 3);
}

// The push reply, read once for every push: ok and saved, each refused file with its reason and
// words (an item without a path still counts), the error of a batch not taken.
TEST(ServerClientWire, PushReplyIsReadOnce) {
  const PushReply taken = push_reply_of(answered(
      R"({"ok": true, "saved": 2, "refused": [{"path": "b", "reason": "base"},)"
      R"( {"path": "c", "reason": "folder", "detail": "a folder is there"}, {"reason": 7}, 3]})"));
  EXPECT_TRUE(taken.ok);
  EXPECT_EQ(taken.saved, 2);
  // Four items give four entries, even the one that is a bare number. Dropping malformed items
  // would hide that the server refused something.
  ASSERT_EQ(taken.refused.size(), 4u);
  EXPECT_TRUE(taken.refused[0].named);
  EXPECT_EQ(taken.refused[0].path, "b");
  EXPECT_EQ(taken.refused[0].reason, "base");
  EXPECT_EQ(taken.refused[1].detail, "a folder is there");
  EXPECT_FALSE(taken.refused[2].named);
  // A reason that is not a string, here 7, reads as empty.
  EXPECT_EQ(taken.refused[2].reason, "");
  EXPECT_FALSE(taken.refused[3].named);

  const PushReply not_taken = push_reply_of(answered(R"({"ok": false, "error": "too big"})"));
  EXPECT_FALSE(not_taken.ok);
  EXPECT_EQ(not_taken.error, "too big");

  // A failed request has no JSON value, just a status and a kind of failure. The reader must cope
  // with that and keep the result, so the caller can still tell a 404 from other failures.
  core::ApiResult gone;
  gone.status = 404;
  gone.failure = core::ApiFailure::refused;
  const PushReply missing = push_reply_of(gone);
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.result.not_found());
}

// What a server offers beyond the classic requests, from its /info: `blocks` only as an object,
// its largest file when stated.
TEST(ServerClientWire, InfoReplyNamesBlocksOnlyAsAnObject) {
  // A size of 0 means that none was stated: a missing or non-numeric max_file_size still leaves
  // `blocks` present. A reply that is not an object at all offers nothing.
  const struct {
    const char* reply;
    bool blocks;
    std::int64_t max_file_size;
  } cases[] = {
      {R"({"status": "running"})", false, 0},
      {R"({"status": "running", "blocks": true})", false, 0},
      {R"({"status": "running", "blocks": [1]})", false, 0},
      {R"({"status": "running", "blocks": {}})", true, 0},
      {R"({"status": "running", "blocks": {"max_file_size": "big"}})", true, 0},
      {R"({"status": "running", "blocks": {"max_file_size": 52428800}})", true, 52428800},
      {"[]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const InfoReply info = info_reply_of(answered(c.reply));
    // Fatal on a mismatch, because info.blocks is dereferenced below.
    ASSERT_EQ(info.blocks.has_value(), c.blocks);
    if (c.blocks) {
      EXPECT_EQ(info.blocks->max_file_size, c.max_file_size);
    }
  }
}

// The /blocks reply: a chunk list only when every item is a length and a digest; `grows` for a
// version that begins with what was offered.
TEST(ServerClientWire, BlocksReplyIsReadOnce) {
  const BlocksReply listed =
      blocks_reply_of(answered(R"({"ok": true, "chunks": [[8192, "a"], [100, "b"]]})"));
  EXPECT_TRUE(listed.ok);
  EXPECT_FALSE(listed.grows);
  ASSERT_TRUE(listed.chunks);
  ASSERT_EQ(listed.chunks->size(), 2u);
  EXPECT_EQ((*listed.chunks)[1].length, 100);
  EXPECT_EQ((*listed.chunks)[1].md5, "b");
  const BlocksReply grows = blocks_reply_of(answered(R"({"ok": true, "grows": true})"));
  EXPECT_TRUE(grows.grows);
  EXPECT_FALSE(grows.chunks);
  // One bad item discards the whole list, since a version cannot be put together from part of its
  // chunks. The lengths "1" and 1.5 are refused because a length must be a whole number.
  for (const char* broken :
       {R"({"ok": true, "chunks": [[8192, "a"], [100]]})",
        R"({"ok": true, "chunks": [["1", "a"]]})", R"({"ok": true, "chunks": [[1.5, "a"]]})",
        R"({"ok": true, "chunks": {"a": 1}})"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(blocks_reply_of(answered(broken)).chunks);
  }
  const BlocksReply none = blocks_reply_of(answered(R"({"ok": false, "error": "no such copy"})"));
  EXPECT_FALSE(none.ok);
  EXPECT_FALSE(none.chunks);
}

// Whether a server takes blocks is asked once per server in the process, whichever client asks,
// and an /info asked for another reason says it too; a blocks request it answers 404 makes it
// one that takes none, without asking again. A server that does not answer takes none until it
// answers.
TEST(ServerClientWire, WhatAServerTakesIsAskedOnceAndLostOnA404) {
  // What is known about servers is shared by the whole process, so it is cleared here and at the
  // end to keep this test and others apart.
  forget_block_servers();
  LoopbackServer loop;
  loop.routes().Get("/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status": "running", "blocks": {"max_file_size": 52428800}})",
                    "application/json");
  });
  loop.routes().Post("/blocks",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", loop.url(), "PC-A");
  // `at_least` counts requests of every kind, /blocks included, while the result counts just those
  // to /info.
  const auto infos = [&loop](std::size_t at_least) {
    std::size_t n = 0;
    for (const LoopbackServer::Seen& seen : loop.seen(at_least))
      if (seen.path == "/info") ++n;
    return n;
  };

  // Each line makes a new client, so the second answer must come from what the process remembers
  // and not from the client.
  EXPECT_TRUE(HttpServerClient(cfg).takes_blocks());
  EXPECT_TRUE(HttpServerClient(cfg).takes_blocks());
  EXPECT_EQ(infos(1), 1u);
  HttpServerClient client(cfg);
  EXPECT_TRUE(
      client.blocks(HEAD, {"a.bin", std::string(32, 'a')}, std::nullopt).result.not_found());
  EXPECT_FALSE(client.takes_blocks());
  EXPECT_FALSE(HttpServerClient(cfg).takes_blocks());
  // Two requests have arrived by now, one /info and one /blocks: the 404 changed the answer
  // without a new question.
  EXPECT_EQ(infos(2), 1u);
  // The server's watch asks /info and learns the server takes them again.
  EXPECT_TRUE(client.info(0, 10).blocks);
  EXPECT_TRUE(client.takes_blocks());
  EXPECT_EQ(infos(3), 2u);

  // Down at first (both attempts answered 503), up the next time it is asked.
  const FastPauses fast;
  LoopbackServer flaky;
  // Atomic because the handler counts on a server thread while the test reads the value.
  std::atomic<int> asked{0};
  flaky.routes().Get("/info", [&asked](const httplib::Request&, httplib::Response& res) {
    if (++asked <= 2) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"status": "running", "blocks": {}})", "application/json");
  });
  core::Config later = make_config(dir / "later", flaky.url(), "PC-A");
  // The first client uses up both 503 answers and reports false, but that is not remembered. The
  // second client therefore asks again, gets the third answer and reports true, which makes 3
  // requests in all.
  EXPECT_FALSE(HttpServerClient(later).takes_blocks());
  EXPECT_TRUE(HttpServerClient(later).takes_blocks());
  EXPECT_EQ(asked.load(), 3);
  forget_block_servers();
}

// The deletions' replies: only well-formed items count, and only an `ok` of true deletes.
TEST(ServerClientWire, DeletionRepliesAreReadOnce) {
  // An item needs a path and a digest that are both strings, so of the six just "a" and "c"
  // remain. Dropping the others keeps a malformed item from being taken for a deletion.
  const TombstonesReply stones = tombstones_reply_of(
      answered(R"({"tombstones": [{"path": "a", "md5": "1"}, {"path": "b"}, {"md5": "3"}, 4,)"
               R"( {"path": 5, "md5": "5"}, {"path": "c", "md5": "6"}]})"));
  EXPECT_EQ(stones.tombstones,
            (std::unordered_map<std::string, std::string>{{"a", "1"}, {"c", "6"}}));
  EXPECT_TRUE(tombstones_reply_of(answered(R"({"tombstones": {}})")).tombstones.empty());
  EXPECT_TRUE(tombstones_reply_of(answered("[]")).tombstones.empty());

  const DeletionReply done = deletion_reply_of(answered(
      R"({"ok": true, "refused": [{"path": "x", "reason": "missing"}, {"path": "y"}, 7]})"));
  EXPECT_TRUE(done.ok);
  // A refusal without a reason is kept with an empty one, as the path alone says that the file was
  // not deleted; the bare 7 names no file and is dropped.
  EXPECT_EQ(done.refused,
            (std::unordered_map<std::string, std::string>{{"x", "missing"}, {"y", ""}}));
  // The number 1 does not pass for true, and a missing "ok" or a reply that is not an object
  // counts as a refusal.
  for (const char* not_ok : {R"({"ok": false})", R"({"ok": 1})", R"({})", "[]"}) {
    SCOPED_TRACE(not_ok);
    EXPECT_FALSE(deletion_reply_of(answered(not_ok)).ok);
  }
}

}  // namespace
}  // namespace tavorin::sync
