// A PC's deletion of files it found gone: each goes only while the server still holds the
// version that PC last agreed on and the project's deletions are on; a tombstone keeps the
// deleted digest, size and PC until a file is pushed there again.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

core::Json gone(const std::string& path, const std::string& content) {
  return {{"path", path}, {"md5", core::md5_hex(content)}};
}

core::Json deletion(const core::Json& files, const std::string& pc = "PC-A") {
  return {{"project", "p"}, {"pc_name", pc}, {"category", "project-files"}, {"files", files}};
}

using Files = std::vector<std::pair<std::string, std::string>>;

class FileDeletion : public ServerTest {
 protected:
  void deletions(bool on) {
    ASSERT_TRUE(call("/options", {{"project", "p"}, {"set", {{"deletions", on}}}}));
  }
  core::Json tombstones(const core::Json& paths) {
    const auto r =
        call("/tombstones", {{"project", "p"}, {"category", "project-files"}, {"paths", paths}});
    return r ? (*r)["tombstones"] : core::Json();
  }
  // The paths /list gives a client that takes folders, folders ending in "/".
  std::string listed_with_folders() {
    const auto r =
        call("/list", {{"project", "p"}, {"category", "project-files"}, {"folders", true}});
    if (!r) return "no reply";
    std::string out;
    for (const core::Json& f : (*r)["files"]) {
      out += f["path"].get<std::string>() + (f.contains("folder") ? "/ " : " ");
    }
    return out;
  }
};

TEST_F(FileDeletion, OnlyTheAgreedVersionIsDeletedAndTheRestIsRefusedByName) {
  push("p", "project-files", {{"a.txt", "a"}, {"b.txt", "b"}, {"keep/c.txt", "c"}});
  push("p", "claude-data", {{"a.txt", "a"}});
  deletions(true);
  const auto r = call("/files/delete",
                      deletion(core::Json::array({gone("a.txt", "a"), gone("b.txt", "older b"),
                                                  gone("none.txt", "x")}),
                               "PC-B"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["deleted"], 1);
  EXPECT_EQ((*r)["refused"], core::Json::array({{{"path", "b.txt"}, {"reason", "base"}},
                                                {{"path", "none.txt"}, {"reason", "missing"}}}));
  EXPECT_EQ(pull_all("p", "project-files"), (Files{{"b.txt", "b"}, {"keep/c.txt", "c"}}));
  // The other category holds its own file of that path.
  EXPECT_EQ(pull_all("p", "claude-data"), (Files{{"a.txt", "a"}}));
  const core::Json stones = tombstones({"a.txt", "b.txt", "none.txt"});
  ASSERT_EQ(stones.size(), 1u) << stones.dump();
  EXPECT_EQ(stones[0]["path"], "a.txt");
  EXPECT_EQ(stones[0]["md5"], core::md5_hex("a"));
  EXPECT_EQ(stones[0]["size"], 1);
  EXPECT_EQ(stones[0]["pc_name"], "PC-B");
  EXPECT_GT(stones[0]["deleted_at"].get<std::int64_t>(), 1700000000);

  // Deleted again, the path is refused as missing; pushed again, it is no longer deleted.
  const auto again = call("/files/delete", deletion(core::Json::array({gone("a.txt", "a")})));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["refused"][0]["reason"], "missing");
  push("p", "project-files", {{"a.txt", "new a"}});
  EXPECT_EQ(tombstones({"a.txt"}), core::Json::array());
  restart();
  EXPECT_EQ(pull_all("p", "project-files"),
            (Files{{"a.txt", "new a"}, {"b.txt", "b"}, {"keep/c.txt", "c"}}));
}

TEST_F(FileDeletion, NothingIsDeletedWhileTheProjectsDeletionsAreOff) {
  push("p", "project-files", {{"a.txt", "a"}});
  for (const bool set_off : {false, true}) {
    SCOPED_TRACE(set_off ? "turned off" : "never set");
    if (set_off) {
      deletions(true);
      deletions(false);
    }
    const auto r = call("/files/delete", deletion(core::Json::array({gone("a.txt", "a")})));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["deleted"], 0);
    EXPECT_EQ((*r)["refused"], core::Json::array({{{"path", "a.txt"}, {"reason", "off"}}}));
    EXPECT_EQ(pull_all("p", "project-files"), (Files{{"a.txt", "a"}}));
  }
  // A project the server does not hold: nothing to delete, nothing made.
  const auto unknown = call("/files/delete", {{"project", "nowhere"},
                                              {"pc_name", "PC-A"},
                                              {"category", "project-files"},
                                              {"files", core::Json::array({gone("a", "a")})}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["refused"][0]["reason"], "off");
  EXPECT_EQ(projects().size(), 1u);
}

TEST_F(FileDeletion, ABadRequestGets400AndDeletesNothing) {
  push("p", "project-files", {{"a.txt", "a"}});
  deletions(true);
  const core::Json a = gone("a.txt", "a");
  const std::pair<const char*, core::Json> cases[] = {
      {"no files", deletion(core::Json::array())},
      {"a path twice", deletion(core::Json::array({a, a}))},
      {"no digest", deletion(core::Json::array({{{"path", "a.txt"}}}))},
      {"a digest in capitals",
       deletion(
           core::Json::array({{{"path", "a.txt"}, {"md5", "0CC175B9C0F1B6A831C399E269772661"}}}))},
      {"a path out of the project", deletion(core::Json::array({gone("../a.txt", "a")}))},
      {"an absolute path", deletion(core::Json::array({gone("/a.txt", "a")}))},
      {"no category", core::Json{{"project", "p"}, {"files", core::Json::array({a})}}},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    RawReply r = raw_request(server_->base_url(), "POST", "/files/delete", body.dump(), TEST_KEY);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  RawReply no_paths =
      raw_request(server_->base_url(), "POST", "/tombstones",
                  core::Json{{"project", "p"}, {"category", "project-files"}}.dump(), TEST_KEY);
  EXPECT_EQ(no_paths.status, 400) << no_paths.body;
  EXPECT_EQ(pull_all("p", "project-files"), (Files{{"a.txt", "a"}}));
}

// A deleted project takes its tombstones with it: a project made again under its name starts
// with none.
TEST_F(FileDeletion, AProjectDeletedAndMadeAgainHasNoTombstones) {
  push("p", "project-files", {{"a.txt", "a"}});
  deletions(true);
  ASSERT_TRUE(call("/files/delete", deletion(core::Json::array({gone("a.txt", "a")}))));
  ASSERT_EQ(tombstones({"a.txt"}).size(), 1u);
  ASSERT_TRUE(call("/project/delete", {{"project", "p"}}));
  push("p", "project-files", {{"b.txt", "b"}});
  EXPECT_EQ(tombstones({"a.txt"}), core::Json::array());
  const auto options = call("/options", {{"project", "p"}});
  ASSERT_TRUE(options);
  EXPECT_EQ((*options)["options"]["deletions"], false);
}

}  // namespace
namespace {

core::Json gone_folder(const std::string& path) {
  return {{"path", path}, {"md5", core::md5_hex("")}, {"folder", true}};
}

}  // namespace

// An empty folder named as one goes while the server keeps it as one, and leaves no tombstone; a
// file's deletion never takes a folder of that name, nor a folder's deletion a file.
TEST_F(FileDeletion, AnEmptyFolderGoesOnlyAsAFolderAndLeavesNoTombstone) {
  push("p", "project-files", {{"a.txt", "a"}, {"empty.txt", ""}});
  const core::Json folders = {{"project", "p"},
                              {"pc_name", "PC-A"},
                              {"category", "project-files"},
                              {"files",
                               {{{"path", "docs"}, {"folder", true}, {"expect", ""}},
                                {{"path", "filled"}, {"folder", true}, {"expect", ""}}}},
                              {"source", "app"}};
  ASSERT_TRUE(call("/push", folders));
  push("p", "project-files", {{"filled/f.txt", "f"}});
  ASSERT_EQ(listed_with_folders(), "a.txt docs/ empty.txt filled/f.txt ");
  deletions(true);
  const auto r = call("/files/delete", deletion(core::Json::array({
                                           gone("docs", ""),          // a file's deletion
                                           gone_folder("empty.txt"),  // a file, named as folder
                                           gone_folder("filled"),     // holds a file now
                                       })));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["deleted"], 0);
  EXPECT_EQ((*r)["refused"], core::Json::array({{{"path", "docs"}, {"reason", "base"}},
                                                {{"path", "empty.txt"}, {"reason", "base"}},
                                                {{"path", "filled"}, {"reason", "missing"}}}));
  EXPECT_EQ(listed_with_folders(), "a.txt docs/ empty.txt filled/f.txt ");

  const auto removed = call("/files/delete", deletion(core::Json::array({gone_folder("docs")})));
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["deleted"], 1);
  EXPECT_EQ(listed_with_folders(), "a.txt empty.txt filled/f.txt ");
  EXPECT_EQ(tombstones({"docs"}), core::Json::array());
  // An older client's entry, without `folder`, reads as a file's.
  const auto old = call("/files/delete", deletion(core::Json::array({gone("empty.txt", "")})));
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)["deleted"], 1);
}

}  // namespace tavorin::server::testing
