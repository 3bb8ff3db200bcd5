// Appends on /push/append and held prefixes on /fetch: a tail is stored only on the exact base
// and only when the whole has the stated digest, a refusal names the file and keeps the rest of
// the batch, the classic /push never takes a tail, and /fetch sends a tail only after a prefix
// it holds.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// Sends appends to a live server as JSON and compares what it then holds with what was stored
// before. BASE is 18 bytes and TAIL 11, so a correct append starts at 18 and makes a file of 29.
// An append that does not fit is refused inside a reply of status 200, while a malformed one fails
// the whole request with 400. The last test turns to the other direction, where the client states
// the prefix it holds and gets the rest.
const std::string BASE = "line one\nline two\n";
const std::string TAIL = "line three\n";

// Each field is taken as given and not checked against the others, so a test can get one wrong and
// leave the rest right.
core::Json append_entry(const std::string& path, std::int64_t at, const std::string& base_md5,
                        const std::string& tail, const std::string& md5) {
  return {{"path", path},
          {"append_at", at},
          {"base_md5", base_md5},
          {"tail_b64", core::base64_encode(tail)},
          {"md5", md5}};
}

core::Json claude_batch(const core::Json& files) {
  return {{"project", "p"},
          {"pc_name", "PC-A"},
          {"category", "claude-data"},
          {"files", files},
          {"source", "app"}};
}

}  // namespace

TEST_F(ServerTest, AnAppendIsStoredOnlyOnItsExactBaseAndRefusedByNameOtherwise) {
  // t.jsonl is not named by any append here; it shows that a neighbour with the same content stays
  // untouched.
  push("p", "claude-data", {{"s.jsonl", BASE}, {"t.jsonl", BASE}});
  const std::string base_md5 = core::md5_hex(BASE), whole_md5 = core::md5_hex(BASE + TAIL);
  const std::int64_t n = static_cast<std::int64_t>(BASE.size());
  struct Case {
    const char* name;
    core::Json entry;
    const char* reason;  // nullptr: stored
  };
  // Each entry has one thing wrong. The second gives the right digest with size 17 instead of 18,
  // so size and digest must both match; the last has the right base, and only the joined result
  // fails its digest.
  const Case cases[] = {
      {"another base digest", append_entry("s.jsonl", n, core::md5_hex("other"), TAIL, whole_md5),
       "base"},
      {"another base size", append_entry("s.jsonl", n - 1, base_md5, TAIL, whole_md5), "base"},
      {"not held", append_entry("new.jsonl", n, base_md5, TAIL, whole_md5), "base"},
      {"whole of another digest", append_entry("s.jsonl", n, base_md5, TAIL, core::md5_hex("x")),
       "digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A whole file in the same batch is stored whatever becomes of the append.
    const core::Json files = core::Json::array(
        {c.entry, {{"path", "w.txt"}, {"content_b64", core::base64_encode(c.name)}}});
    RawReply r = raw_request(server_->base_url(), "POST", "/push/append",
                             claude_batch(files).dump(), TEST_KEY);
    ASSERT_EQ(r.status, 200) << r.body;
    // Only w.txt is counted; the refused append is not.
    EXPECT_EQ(r.json["saved"], 1);
    EXPECT_EQ(r.json["refused"],
              core::Json::array({{{"path", c.entry["path"]}, {"reason", c.reason}}}));
    const auto pulled = pull_all("p", "claude-data");
    // w.txt holds the name of the current case, so a file left from the round before would not
    // pass.
    EXPECT_EQ(pulled, (std::vector<std::pair<std::string, std::string>>{
                          {"s.jsonl", BASE}, {"t.jsonl", BASE}, {"w.txt", c.name}}));
  }

  RawReply ok = raw_request(
      server_->base_url(), "POST", "/push/append",
      claude_batch(core::Json::array({append_entry("s.jsonl", n, base_md5, TAIL, whole_md5)}))
          .dump(),
      TEST_KEY);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json["saved"], 1);
  EXPECT_EQ(ok.json["refused"], core::Json::array());
  auto listed = call("/list", {{"project", "p"}, {"category", "claude-data"}});
  ASSERT_TRUE(listed);
  // The whole object is compared: the size is 29, and the digest is that of the joined content,
  // not of the tail.
  EXPECT_EQ(
      (*listed)["files"][0],
      core::Json({{"path", "s.jsonl"}, {"md5", whole_md5}, {"size", BASE.size() + TAIL.size()}}));
  EXPECT_EQ(pull_all("p", "claude-data")[0].second, BASE + TAIL);
}

TEST_F(ServerTest, MalformedAppendsGet400AndTheClassicPushNeverTakesATail) {
  push("p", "claude-data", {{"s.jsonl", BASE}});
  const std::string m = core::md5_hex(BASE);
  core::Json both = append_entry("s.jsonl", 1, m, TAIL, m);
  both["content_b64"] = core::base64_encode("x");
  core::Json no_base = append_entry("s.jsonl", 1, m, TAIL, m);
  no_base.erase("base_md5");
  core::Json no_md5 = append_entry("s.jsonl", 1, m, TAIL, m);
  no_md5.erase("md5");
  core::Json no_at = append_entry("s.jsonl", 1, m, TAIL, m);
  no_at.erase("append_at");
  // The first entry is well formed and fails only because of the address it goes to. The others go
  // to the append address with both kinds of content, a missing field, a negative offset, a digest
  // that is not one, an empty tail or a path that climbs out of the project.
  const std::vector<std::pair<std::string, core::Json>> cases = {
      {"/push", append_entry("s.jsonl", 1, m, TAIL, m)},
      {"/push/append", both},
      {"/push/append", no_base},
      {"/push/append", no_md5},
      {"/push/append", no_at},
      {"/push/append", append_entry("s.jsonl", -1, m, TAIL, m)},
      {"/push/append", append_entry("s.jsonl", 1, "ABC", TAIL, m)},
      {"/push/append", append_entry("s.jsonl", 1, m, "", m)},
      {"/push/append", append_entry("../s.jsonl", 1, m, TAIL, m)},
  };
  for (const auto& [path, entry] : cases) {
    SCOPED_TRACE(path + " " + entry.dump());
    RawReply r = raw_request(server_->base_url(), "POST", path,
                             claude_batch(core::Json::array({entry})).dump(), TEST_KEY);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json["ok"], false);
  }
  // One read after all the cases is enough, since anything stored by any of them would still show
  // here.
  EXPECT_EQ(pull_all("p", "claude-data"),
            (std::vector<std::pair<std::string, std::string>>{{"s.jsonl", BASE}}));
}

TEST_F(ServerTest, FetchSendsOnlyTheTailAfterAPrefixItHolds) {
  // The two files differ in what follows BASE: s.jsonl goes on for 11 bytes, u.jsonl ends there.
  push("p", "claude-data", {{"s.jsonl", BASE + TAIL}, {"u.jsonl", BASE}});
  const std::int64_t n = static_cast<std::int64_t>(BASE.size());
  // Both files are requested every time and only the held list varies. On a failed call it gives
  // an empty array, so the caller fails on the count instead of reading a missing reply.
  auto fetch = [&](const core::Json& held) {
    core::Json body = {{"project", "p"},
                       {"category", "claude-data"},
                       {"paths", {"s.jsonl", "u.jsonl"}},
                       {"held", held}};
    auto reply = call("/fetch", body);
    EXPECT_TRUE(reply);
    return reply ? (*reply)["files"] : core::Json::array();
  };
  // The prefix it holds: only the rest, with the whole file's digest.
  core::Json files =
      fetch(core::Json::array({{{"path", "s.jsonl"}, {"size", n}, {"md5", core::md5_hex(BASE)}}}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["offset"], n);
  EXPECT_FALSE(files[0].contains("content_b64"));
  EXPECT_EQ(*core::base64_decode_strict(files[0]["tail_b64"].get<std::string>()), TAIL);
  // The digest covers all 29 bytes, so a client can check its 18 held bytes and the 11 received
  // once they are joined.
  EXPECT_EQ(files[0]["md5"], core::md5_hex(BASE + TAIL));
  // u.jsonl was not in the held list, so it comes whole in the same reply.
  EXPECT_EQ(*core::base64_decode_strict(files[1]["content_b64"].get<std::string>()), BASE);

  // A prefix it does not hold, or one as long as the file: the whole file.
  const core::Json whole_cases[] = {
      core::Json::array(
          {{{"path", "s.jsonl"}, {"size", n}, {"md5", core::md5_hex("line one\nline TWO\n")}}}),
      core::Json::array({{{"path", "u.jsonl"}, {"size", n}, {"md5", core::md5_hex(BASE)}}}),
      core::Json::array({{{"path", "s.jsonl"}, {"size", n + 100}, {"md5", core::md5_hex(BASE)}}}),
  };
  // The first prefix has the right size but other text, the second is all of u.jsonl and leaves no
  // tail to send, and the third claims 118 bytes of a file of 29.
  for (const core::Json& held : whole_cases) {
    SCOPED_TRACE(held.dump());
    for (const core::Json& f : fetch(held)) {
      EXPECT_FALSE(f.contains("tail_b64"));
      EXPECT_EQ(f["md5"],
                core::md5_hex(*core::base64_decode_strict(f["content_b64"].get<std::string>())));
    }
  }

  // Left open on purpose: each string below adds its held member and closes the object. Raw text
  // lets the test send values of the wrong type.
  const std::string head = R"({"project": "p", "category": "claude-data", "paths": ["s.jsonl"], )";
  for (const std::string held :
       {R"("held": 1})", R"("held": [1]})", R"("held": [{"path": "s.jsonl", "size": 1}]})",
        R"("held": [{"path": "s.jsonl", "size": -1, "md5": "00000000000000000000000000000000"}]})",
        R"("held": [{"path": "s.jsonl", "size": "1", "md5": "00000000000000000000000000000000"}]})",
        R"("held": [{"path": "s.jsonl", "size": 1, "md5": "xyz"}]})",
        R"("held": [{"path": "../s", "size": 1, "md5": "00000000000000000000000000000000"}]})"}) {
    SCOPED_TRACE(held);
    RawReply r = raw_request(server_->base_url(), "POST", "/fetch", head + held, TEST_KEY);
    // A held entry that is malformed is an error, whereas one that is well formed but does not
    // match just brings the whole file.
    EXPECT_EQ(r.status, 400) << r.body;
  }
}

}  // namespace tavorin::server::testing
