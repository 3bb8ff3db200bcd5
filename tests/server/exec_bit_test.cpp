// The executable bit of a file: taken with a push, stored, given back by /pull and /fetch, and
// the column that holds it added to a database of the first schema.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server/sqlite.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

namespace fs = std::filesystem;

// Leaves `exec` out when it is null, whether by default or passed explicitly, while false is sent
// as a real member. The parameter is Json rather than bool so that a value of the wrong type, such
// as "yes", can be sent too.
core::Json file_entry(const std::string& path, const std::string& content,
                      const core::Json& exec = nullptr) {
  core::Json f = core::Json::object();
  f["path"] = path;
  if (!exec.is_null()) f["exec"] = exec;
  f["content_b64"] = core::base64_encode(content);
  return f;
}

// Serves both /push and /push/append, since only the entries in `files` differ. The project and
// category must stay those that pulled(), fetched() and the row inserted by FIRST_SCHEMA use, or
// the reads would look elsewhere.
core::Json tools_push_body(const core::Json& files) {
  return core::Json{{"project", "tools"},
                    {"pc_name", "PC-A"},
                    {"category", "project-files"},
                    {"files", files},
                    {"source", "app"}};
}

// Path -> the reply's `exec` member, "-" where the entry has none.
std::map<std::string, std::string> exec_members(const core::Json& reply) {
  std::map<std::string, std::string> out;
  for (const core::Json& f : reply["files"]) {
    // dump() keeps the JSON type visible: a boolean gives true, a string would give "true" with
    // its quotes and fail the comparison. An explicit false would show as false, not as "-".
    out[f["path"].get<std::string>()] = f.contains("exec") ? f["exec"].dump() : "-";
  }
  return out;
}

// Reads the bit back over both routes, /pull and /fetch, in the same map form, so that one
// expected map can be held against either.
class ExecBit : public ServerTest {
 protected:
  std::map<std::string, std::string> pulled() {
    auto reply =
        call("/pull",
             core::to_json(core::PullRequest{"tools", "PC-B", core::CATEGORY_PROJECT_FILES, 0}));
    // Throws because ASSERT_* returns without a value and so cannot be used in a function that
    // returns a map; gtest reports the exception as a failure of the test.
    if (!reply) throw std::runtime_error("pull failed");
    return exec_members(*reply);
  }
  std::map<std::string, std::string> fetched(const core::Json& paths) {
    auto reply =
        call("/fetch", {{"project", "tools"}, {"category", "project-files"}, {"paths", paths}});
    if (!reply) throw std::runtime_error("fetch failed");
    return exec_members(*reply);
  }
};

TEST_F(ExecBit, IsStoredWithEachPushAndRepliedOnlyForExecutableFiles) {
  ASSERT_TRUE(call(
      "/push",
      tools_push_body(core::Json::array(
          {file_entry("run.sh", "#!/bin/sh", true), file_entry("notes.txt", "plain"),
           file_entry("off.txt", "off", false), file_entry("null.txt", "null", core::Json())}))));
  // Restarting before the first read means the bits have to come from the database, not from the
  // memory of the server that took the push.
  restart();
  // A file pushed with false reads the same as one pushed without the member: the reply names the
  // bit only where it is set.
  const std::map<std::string, std::string> expected = {
      {"run.sh", "true"}, {"notes.txt", "-"}, {"off.txt", "-"}, {"null.txt", "-"}};
  EXPECT_EQ(pulled(), expected);
  EXPECT_EQ(fetched(core::Json::array({"run.sh", "notes.txt", "off.txt", "null.txt"})), expected);

  // An append keeps the bit it is sent with; a push without it takes the bit away.
  core::Json grown = core::Json{{"path", "notes.txt"},
                                {"exec", true},
                                {"append_at", 5},
                                {"base_md5", core::md5_hex("plain")},
                                {"tail_b64", core::base64_encode(" more")},
                                {"md5", core::md5_hex("plain more")}};
  // The append continues "plain", 5 bytes long, at offset 5; `base_md5` is the digest of those
  // bytes and `md5` that of the whole result, "plain more".
  auto appended = call("/push/append", tools_push_body(core::Json::array({grown})));
  ASSERT_TRUE(appended);
  // A reply alone would not show that the append was taken, so the list of refusals must be empty
  // as well.
  EXPECT_EQ((*appended)["refused"], core::Json::array());
  ASSERT_TRUE(
      call("/push", tools_push_body(core::Json::array({file_entry("run.sh", "#!/bin/sh\n")}))));
  EXPECT_EQ(fetched(core::Json::array({"run.sh", "notes.txt"})),
            (std::map<std::string, std::string>{{"run.sh", "-"}, {"notes.txt", "true"}}));

  // Sent raw because the test needs the status and the error text of a refused request.
  const RawReply bad =
      raw_request(server_->base_url(), "POST", "/push",
                  tools_push_body(core::Json::array({file_entry("x", "x", "yes")})).dump(),
                  std::string(TEST_KEY));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"], "`exec` must be true or false");
}

// The first schema, as tavorin-server made it before files carried the bit.
constexpr const char* FIRST_SCHEMA = R"sql(
PRAGMA page_size=65536; PRAGMA journal_mode=WAL;
CREATE TABLE projects (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
  from_app INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, last_modified INTEGER NOT NULL);
CREATE TABLE project_pcs (id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, pc_name TEXT NOT NULL,
  UNIQUE (project_id, pc_name));
CREATE TABLE files (id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, category TEXT NOT NULL,
  path TEXT NOT NULL, md5 TEXT NOT NULL, size INTEGER NOT NULL, modified_at INTEGER NOT NULL,
  pc_name TEXT NOT NULL, source TEXT NOT NULL, content BLOB NOT NULL,
  UNIQUE (project_id, category, path));
CREATE INDEX files_sizes ON files (project_id, category, size);
CREATE TABLE pcs (pc_name TEXT PRIMARY KEY, hostname TEXT NOT NULL, first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL);
INSERT INTO projects VALUES (1, 'tools', 1, 0, 0);
INSERT INTO files VALUES (1, 1, 'project-files', 'old.sh', '9dd4e461268c8034f5c8564e155c67a6', 1,
  0, 'PC-A', 'app', x'78');
PRAGMA user_version=1;
)sql";

// Builds a version 1 database by hand, lets the server open it, then checks old content, new
// pushes, options and history before reading the schema version itself.
TEST_F(ExecBit, ADatabaseOfTheFirstSchemaIsBroughtUpToDateAndKeepsItsFiles) {
  // The server has to be gone before its data folder is removed and replaced underneath it.
  server_.reset();
  const fs::path data = options_.data_dir;
  fs::remove_all(data);
  fs::create_directories(data);
  // The temporary connection closes at the end of this statement, so the server started next finds
  // the file free.
  SqliteDb(data / "tavorin.db", 1000).exec(FIRST_SCHEMA);

  restart();
  // The inserted row holds x'78', the single byte "x", and its md5 column is the digest of that
  // byte.
  EXPECT_EQ(pull_all("tools", core::CATEGORY_PROJECT_FILES),
            (std::vector<std::pair<std::string, std::string>>{{"old.sh", "x"}}));
  // A row from before the column existed reads as not executable.
  EXPECT_EQ(pulled(), (std::map<std::string, std::string>{{"old.sh", "-"}}));
  ASSERT_TRUE(call("/push", tools_push_body(core::Json::array({file_entry("new.sh", "y", true)}))));
  restart();  // opening a database already brought up to date changes nothing
  EXPECT_EQ(pulled(), (std::map<std::string, std::string>{{"old.sh", "-"}, {"new.sh", "true"}}));
  // The per-project options came with the upgrade, off until set.
  const auto options = call("/options", {{"project", "tools"}});
  ASSERT_TRUE(options);
  EXPECT_EQ((*options)["options"], (core::Json{{"deletions", false}, {"gitignore", false}}));
  const auto set = call("/options", {{"project", "tools"}, {"set", {{"gitignore", true}}}});
  ASSERT_TRUE(set);
  // Setting one option leaves the other as it was, and the reply gives both.
  EXPECT_EQ((*set)["options"], (core::Json{{"deletions", false}, {"gitignore", true}}));
  // The history starts with the files held, their bytes now once per digest.
  const auto history =
      call("/history/versions",
           {{"project", "tools"}, {"category", "project-files"}, {"path", "old.sh"}});
  ASSERT_TRUE(history);
  ASSERT_EQ((*history)["versions"].size(), 1u);
  EXPECT_EQ((*history)["versions"][0]["md5"], "9dd4e461268c8034f5c8564e155c67a6");
  EXPECT_TRUE(server_->store().check().problems.empty());
  // Stopped again so that the test can open the database on its own connection.
  server_.reset();
  SqliteDb db(data / "tavorin.db", 1000);
  auto version = db.prepare("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  // The upgrade went from 1 to 8. A further schema step that raises `user_version` has to raise
  // this number with it.
  EXPECT_EQ(version.column_int(0), 8);
}

}  // namespace
}  // namespace tavorin::server::testing
