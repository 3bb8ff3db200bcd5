// The server's history: every version a push replaces and every deleted file can be listed and
// fetched until the retention prunes it, content is held once per digest, a version that is the
// beginning of a newer one holds no bytes of its own, and /push/copy names held content
// instead of carrying it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/digest.h"
#include "server/sqlite.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

constexpr std::int64_t FAR_FUTURE = 1LL << 40;

core::Json copy_batch(const core::Json& files) {
  return {{"project", "p"},
          {"pc_name", "PC-B"},
          {"category", "project-files"},
          {"files", files},
          {"source", "app"}};
}

class History : public ServerTest {
 protected:
  core::Json versions(const std::string& path, const std::string& category = "project-files") {
    auto r = call("/history/versions", {{"project", "p"}, {"category", category}, {"path", path}});
    EXPECT_TRUE(r && (*r)["ok"] == true);
    return r ? (*r)["versions"] : core::Json();
  }
  std::string fetched(std::int64_t id) {
    auto r = call("/history/fetch", {{"project", "p"}, {"id", id}});
    EXPECT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump() : "no reply");
    if (!r || !r->contains("content_b64")) return "(none)";
    return core::base64_decode_strict((*r)["content_b64"].get<std::string>()).value_or("(bad)");
  }
  // Bytes the database holds of file content: what a version shares costs nothing here.
  std::int64_t stored_bytes() {
    SqliteDb db(options_.data_dir / "tavorin.db", 1000);
    auto q = db.prepare("SELECT coalesce(sum(length(data)), 0) FROM contents");
    q.step();
    return q.column_int(0);
  }
  // `pc` deletes `path` of the project's files as a PC that found it gone does: through
  // /files/delete, naming the content it last agreed on. Whether the server deleted it.
  bool delete_gone(const std::string& project, const std::string& path, const std::string& content,
                   const std::string& pc) {
    call("/options", {{"project", project}, {"set", {{"deletions", true}}}});
    const core::Json gone = {{"path", path}, {"md5", core::md5_hex(content)}};
    const auto r = call("/files/delete", {{"project", project},
                                          {"pc_name", pc},
                                          {"category", "project-files"},
                                          {"files", core::Json::array({gone})}});
    return r && (*r)["deleted"] == 1;
  }
  void expect_check_clean() {
    const StoreCheck c = server_->store().check();
    EXPECT_TRUE(c.problems.empty()) << c.problems.front();
  }
};

TEST_F(History, EveryPushedVersionIsListedNewestFirstAndFetchedAsItWas) {
  push("p", "project-files", {{"notes.txt", "first"}}, "PC-A");
  push("p", "project-files", {{"notes.txt", "second, longer"}}, "PC-B");
  push("p", "project-files", {{"notes.txt", "third"}}, "PC-A");
  // The same content again is no new version.
  push("p", "project-files", {{"notes.txt", "third"}}, "PC-B");
  const core::Json v = versions("notes.txt");
  ASSERT_EQ(v.size(), 3u) << v.dump();
  EXPECT_EQ(v[0]["md5"], core::md5_hex("third"));
  EXPECT_FALSE(v[0].contains("replaced_at"));  // the current one
  EXPECT_EQ(v[1]["pc_name"], "PC-B");
  EXPECT_EQ(v[1]["size"], 14);
  EXPECT_TRUE(v[1].contains("replaced_at"));
  EXPECT_GT(v[0]["id"].get<std::int64_t>(), v[1]["id"].get<std::int64_t>());
  EXPECT_EQ(fetched(v[2]["id"]), "first");
  EXPECT_EQ(fetched(v[1]["id"]), "second, longer");
  // Another category's path of the same name has a history of its own, and an id of another
  // project is not this project's.
  EXPECT_TRUE(versions("notes.txt", "claude-data").empty());
  push("q", "project-files", {{"x", "q's"}});
  auto other =
      call("/history/fetch", {{"project", "p"}, {"id", v[0]["id"].get<std::int64_t>() + 1}});
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["ok"], false);
  expect_check_clean();
}

TEST_F(History, AVersionThatBeginsANewerOneCostsNoSecondCopy) {
  // A session that grows, pushed whole and as appends; then an edit that is no growth.
  std::string session(100000, 's');
  push("p", "claude-data", {{"s.jsonl", session}});
  for (int turn = 0; turn < 5; ++turn) {
    const std::string before = session;
    session += std::string(1000, static_cast<char>('a' + turn));
    if (turn % 2 == 0) {
      push("p", "claude-data", {{"s.jsonl", session}});
    } else {
      const core::Json entry = {{"path", "s.jsonl"},
                                {"append_at", before.size()},
                                {"base_md5", core::md5_hex(before)},
                                {"tail_b64", core::base64_encode(session.substr(before.size()))},
                                {"md5", core::md5_hex(session)}};
      auto r = call("/push/append", {{"project", "p"},
                                     {"pc_name", "PC-A"},
                                     {"category", "claude-data"},
                                     {"files", core::Json::array({entry})}});
      ASSERT_TRUE(r && (*r)["saved"] == 1);
    }
  }
  EXPECT_EQ(stored_bytes(), static_cast<std::int64_t>(session.size()));
  const core::Json v = versions("s.jsonl", "claude-data");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(fetched(v[5]["id"]), std::string(100000, 's'));
  EXPECT_EQ(fetched(v[1]["id"]), session.substr(0, session.size() - 1000));
  // An edit in the middle holds its own bytes; the versions before it stay whole.
  std::string edited = session;
  edited[10] = 'X';
  push("p", "claude-data", {{"s.jsonl", edited}});
  EXPECT_EQ(stored_bytes(), static_cast<std::int64_t>(session.size() + edited.size()));
  EXPECT_EQ(fetched(v[3]["id"]), session.substr(0, session.size() - 3000));
  const auto pulled = pull_all("p", "claude-data");
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_EQ(pulled[0].second, edited);
  expect_check_clean();
}

TEST_F(History, ContentIsHeldOncePerDigestAcrossPathsAndProjects) {
  const std::string big(50000, 'b');
  push("p", "project-files", {{"a.bin", big}, {"copy/a.bin", big}});
  push("q", "project-files", {{"a.bin", big}});
  EXPECT_EQ(stored_bytes(), 50000);
  // One path deleted, the other still holds the bytes.
  EXPECT_TRUE(delete_gone("p", "a.bin", big, "PC-A"));
  server_->store().prune_history(FAR_FUTURE);
  EXPECT_EQ(stored_bytes(), 50000);
  ASSERT_TRUE(call("/project/delete", {{"project", "q"}}));
  ASSERT_TRUE(call("/project/delete", {{"project", "p"}}));
  EXPECT_EQ(stored_bytes(), 0);
  expect_check_clean();
}

TEST_F(History, ADeletedFileIsListedWithWhoDeletedItUntilItIsPushedAgain) {
  push("p", "project-files", {{"gone.txt", "v1"}, {"kept.txt", "k1"}});
  push("p", "project-files", {{"gone.txt", "v2"}, {"kept.txt", "k2"}});
  EXPECT_TRUE(delete_gone("p", "gone.txt", "v2", "PC-B"));
  EXPECT_FALSE(delete_gone("p", "gone.txt", "v2", "PC-B"));
  EXPECT_FALSE(delete_gone("nobody", "kept.txt", "k2", "PC-B"));
  auto all = call("/history/files", {{"project", "p"}});
  auto deleted = call("/history/files", {{"project", "p"}, {"deleted", true}});
  ASSERT_TRUE(all && deleted);
  ASSERT_EQ((*all)["files"].size(), 2u) << all->dump();
  ASSERT_EQ((*deleted)["files"].size(), 1u);
  const core::Json& gone = (*deleted)["files"][0];
  EXPECT_EQ(gone["path"], "gone.txt");
  EXPECT_EQ(gone["deleted"], true);
  EXPECT_EQ(gone["versions"], 2);
  EXPECT_EQ(gone["newest"]["deleted_by"], "PC-B");
  EXPECT_EQ(gone["newest"]["md5"], core::md5_hex("v2"));
  EXPECT_EQ(fetched(gone["newest"]["id"]), "v2");
  EXPECT_EQ(pull_all("p", "project-files").size(), 1u);
  // Restored by a push: no longer deleted, its versions go on.
  push("p", "project-files", {{"gone.txt", "v2"}});
  deleted = call("/history/files", {{"project", "p"}, {"deleted", true}});
  ASSERT_TRUE(deleted);
  EXPECT_TRUE((*deleted)["files"].empty());
  EXPECT_EQ(versions("gone.txt").size(), 3u);
  expect_check_clean();
}

TEST_F(History, APruneForgetsEndedVersionsAndTheirBytesButNeverACurrentOne) {
  std::string grown = "start of a log\n";
  push("p", "project-files", {{"log.txt", grown}, {"other.txt", "unrelated one"}});
  grown += "more\n";
  push("p", "project-files", {{"log.txt", grown}, {"other.txt", "unrelated two"}});
  EXPECT_TRUE(delete_gone("p", "other.txt", "unrelated two", "PC-A"));
  EXPECT_EQ(server_->store().prune_history(0), 0);  // nothing ended before the epoch
  EXPECT_EQ(server_->store().prune_history(FAR_FUTURE), 3);
  // The current log stays, whole, though its beginning was the version pruned.
  const core::Json v = versions("log.txt");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(fetched(v[0]["id"]), grown);
  EXPECT_TRUE(versions("other.txt").empty());
  EXPECT_EQ(stored_bytes(), static_cast<std::int64_t>(grown.size()));
  const auto pulled = pull_all("p", "project-files");
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_EQ(pulled[0].second, grown);
  expect_check_clean();
}

// The operator's retention: a server started with --history-days 0 prunes every ended version
// at once, and says so in its log.
TEST_F(History, TheServerPrunesWhatItsRetentionNoLongerCoversWhenItStarts) {
  push("p", "project-files", {{"a.txt", "one"}});
  push("p", "project-files", {{"a.txt", "two"}});
  ASSERT_EQ(versions("a.txt").size(), 2u);
  options_.history_days = 0;
  restart();
  bool pruned = false;
  for (int i = 0; i < 500 && !pruned; ++i) {
    pruned = server_->store().versions("p", "project-files", "a.txt").size() == 1;
    if (!pruned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(pruned);
  EXPECT_EQ(fetched(versions("a.txt")[0]["id"]), "two");
  expect_check_clean();
}

TEST_F(History, ACopyNamesHeldContentAndIsRefusedByNameWhenTheServerLacksIt) {
  const std::string big(200000, 'r');
  push("p", "project-files", {{"old/name.bin", big}, {"dest.txt", "held"}});
  const core::Json files = core::Json::array({
      {{"path", "new/name.bin"}, {"md5", core::md5_hex(big)}, {"exec", true}},
      {{"path", "unknown.bin"}, {"md5", core::md5_hex("never pushed")}},
      {{"path", "dest.txt"}, {"md5", core::md5_hex(big)}, {"expect", core::md5_hex("other")}},
      {{"path", "old/name.bin/inside"}, {"md5", core::md5_hex(big)}},
  });
  RawReply r =
      raw_request(server_->base_url(), "POST", "/push/copy", copy_batch(files).dump(), TEST_KEY);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["saved"], 1);
  std::map<std::string, std::string> refused;
  for (const auto& item : r.json["refused"]) refused[item["path"]] = item["reason"];
  EXPECT_EQ(refused, (std::map<std::string, std::string>{{"unknown.bin", "missing"},
                                                         {"dest.txt", "base"},
                                                         {"old/name.bin/inside", "clash"}}));
  std::map<std::string, std::string> pulled;
  for (auto& [path, content] : pull_all("p", "project-files")) pulled[path] = content;
  EXPECT_EQ(pulled["new/name.bin"], big);
  EXPECT_EQ(pulled["dest.txt"], "held");
  EXPECT_EQ(stored_bytes(), static_cast<std::int64_t>(big.size() + 4));
  EXPECT_EQ(versions("new/name.bin")[0]["pc_name"], "PC-B");
  // A copy carries no content, and a content member is not taken in its place.
  const core::Json with_content = core::Json::array(
      {{{"path", "x"}, {"md5", core::md5_hex(big)}, {"content_b64", core::base64_encode("x")}}});
  EXPECT_EQ(raw_request(server_->base_url(), "POST", "/push/copy", copy_batch(with_content).dump(),
                        TEST_KEY)
                .status,
            400);
  expect_check_clean();
}

TEST_F(History, BadHistoryRequestsGet400) {
  push("p", "project-files", {{"a", "a"}});
  const std::vector<std::pair<std::string, core::Json>> bad = {
      {"/history/versions", {{"project", "p"}, {"category", "project-files"}}},
      {"/history/versions", {{"project", "p"}, {"category", "other"}, {"path", "a"}}},
      {"/history/versions", {{"project", "p"}, {"category", "project-files"}, {"path", "../a"}}},
      {"/history/fetch", {{"project", "p"}}},
      {"/history/fetch", {{"project", "p"}, {"id", -3}}},
      {"/history/files", {{"category", "project-files"}}},
  };
  for (const auto& [endpoint, body] : bad) {
    SCOPED_TRACE(endpoint + " " + body.dump());
    EXPECT_EQ(raw_request(server_->base_url(), "POST", endpoint, body.dump(), TEST_KEY).status,
              400);
  }
}

}  // namespace
}  // namespace tavorin::server::testing
