// A server that lists what the project excludes (a git hook, a .env, node_modules) gets nothing
// written, renamed or pushed for it, through the listing and through the classic pull alike.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <map>

#include "core/digest.h"
#include "in_process_server.h"
#include "scripted_server.h"
#include "server/sync_server.h"
#include "sync/conflict_copy.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

struct Planted {
  std::string path;
  std::string content;
  bool exec = false;
};
const std::vector<Planted> PLANTED = {
    {".git/hooks/pre-commit", "#!/bin/sh\necho planted\n", true},
    {".env", "DB_PASSWORD=planted\n"},
    {"node_modules/x", "planted\n"},
    {"sub/.env.local", "TOKEN=planted\n"},
};

// The PC's own project: its hook, its secret, an ordinary file.
std::map<std::string, std::string> make_own_project(const fs::path& folder) {
  const std::map<std::string, std::string> own = {
      {".git/hooks/pre-commit", "#!/bin/sh\necho mine\n"},
      {".env", "DB_PASSWORD=s3cret\n"},
      {"mine.txt", "mine"},
  };
  for (const auto& [path, content] : own) write_text(folder / path, content);
  fs::permissions(folder / ".git" / "hooks" / "pre-commit", fs::perms(0755));
  return own;
}

int lines_with(const std::string& log, const std::string& part) {
  int n = 0;
  for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

// What must hold after a sync against a server that lists PLANTED and "ok.txt": the PC's files
// as they were, "ok.txt" beside them, its hook still its own and executable.
void expect_untouched(const fs::path& folder, std::map<std::string, std::string> own) {
  own["ok.txt"] = "fine";
  EXPECT_EQ(tree_of(folder), own);
  EXPECT_EQ(mode_of(folder / ".git" / "hooks" / "pre-commit"), 0755u);
  EXPECT_FALSE(fs::exists(folder / "node_modules"));
}

}  // namespace

TEST(ExcludedPaths, AListingThatNamesThemGetsNothingWrittenRenamedOrPushed) {
  TempDir dir;
  const fs::path log = capture_log(dir.path());
  const auto server = start_sync_server(dir.path());

  // Another client pushes what no PC of ours would: a hook with exec, secrets, node_modules.
  core::Json files = core::Json::array(
      {core::Json{{"path", "ok.txt"}, {"content_b64", core::base64_encode("fine")}}});
  for (const Planted& p : PLANTED) {
    core::Json entry{{"path", p.path}, {"content_b64", core::base64_encode(p.content)}};
    if (p.exec) entry["exec"] = true;
    files.push_back(entry);
  }
  httplib::Client client("127.0.0.1", server->port());
  const httplib::Headers key{{"X-Sync-Key", "test-key"}};
  const core::Json push{{"project", "proj"},
                        {"pc_name", "Other"},
                        {"category", "project-files"},
                        {"files", files},
                        {"source", "app"}};
  const auto pushed = client.Post("/push", key, push.dump(), "application/json");
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->status, 200) << pushed->body;

  const fs::path folder = dir / "home" / "proj";
  const auto own = make_own_project(folder);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  core::Config cfg = make_config(dir / "settings", server->base_url(), "PC-Casa");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const SyncResult r = sync_project(cfg, "proj", folder);
    EXPECT_EQ(r.conflicts, 0);
    EXPECT_EQ(r.left_over, 0);
    expect_untouched(folder, own);
  }

  // The server holds what the other client sent and this PC's ordinary file, nothing else.
  const core::Json ask{{"project", "proj"}, {"pc_name", "x"}, {"category", "project-files"}};
  const auto listed = client.Post("/list", key, ask.dump(), "application/json");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  std::map<std::string, std::string> held;
  const core::Json listing = core::parse_json(listed->body);
  for (const core::Json& f : listing["files"]) held[f["path"]] = f["md5"];
  std::map<std::string, std::string> expected = {{"ok.txt", core::md5_hex("fine")},
                                                 {"mine.txt", core::md5_hex("mine")}};
  for (const Planted& p : PLANTED) expected[p.path] = core::md5_hex(p.content);
  EXPECT_EQ(held, expected);

  const std::string text = read_text(log);
  for (const Planted& p : PLANTED) {
    EXPECT_EQ(lines_with(text, "path \"" + p.path + "\" is listed by the server and excluded"), 1)
        << p.path;
  }
}

TEST(ExcludedPaths, AClassicPullThatSendsThemGetsNothingWrittenRenamedOrPushed) {
  TempDir dir;
  const fs::path log = capture_log(dir.path());
  ScriptedServer server;  // no /list: the classic push and pull
  core::Json files = core::Json::array(
      {core::Json{{"path", "ok.txt"}, {"content_b64", core::base64_encode("fine")}}});
  for (const Planted& p : PLANTED) {
    core::Json entry{{"path", p.path}, {"content_b64", core::base64_encode(p.content)}};
    if (p.exec) entry["exec"] = true;
    files.push_back(entry);
  }
  server.on_pull([&](int, const core::Json& request) -> std::optional<std::string> {
    if (request["category"] != "project-files") return std::nullopt;
    return core::Json{{"files", files}, {"has_more", false}}.dump();
  });

  const fs::path folder = dir / "home" / "proj";
  const auto own = make_own_project(folder);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const SyncResult r = sync_project(cfg, "proj", folder);
    EXPECT_EQ(r.conflicts, 0);
    EXPECT_EQ(r.left_over, 0);
    expect_untouched(folder, own);
  }
  std::vector<std::string> sent;
  for (const auto& p : server.pushes()) sent.insert(sent.end(), p.paths.begin(), p.paths.end());
  EXPECT_EQ(sent, std::vector<std::string>{"mine.txt"});

  const std::string text = read_text(log);
  for (const Planted& p : PLANTED) {
    EXPECT_EQ(lines_with(text, "path \"" + p.path + "\" is sent by the server and excluded"), 1)
        << p.path;
  }
}

// Whatever asks for it, no conflict copy is made of an excluded file or of a link: the copy's
// name would be one that no rule keeps back, and it would be pushed.
TEST(ExcludedPaths, AreNeverMovedAsideAsAConflictCopyNorAreLinks) {
  TempDir dir;
  write_text(dir / ".env", "DB_PASSWORD=s3cret\n");
  write_text(dir / "node_modules" / "x.js", "x");
  write_text(dir / "notes.md", "notes");
  fs::create_symlink("notes.md", dir / "latest");
  const ConflictNaming naming = conflict_naming("PC-Casa");
  for (const char* path : {".env", "node_modules/x.js", "latest"}) {
    EXPECT_THROW(keep_local_version(dir.path(), path, naming, false), std::runtime_error) << path;
  }
  EXPECT_EQ(
      tree_of(dir.path()),
      (std::map<std::string, std::string>{
          {".env", "DB_PASSWORD=s3cret\n"}, {"node_modules/x.js", "x"}, {"notes.md", "notes"}}));
  EXPECT_EQ(fs::read_symlink(dir / "latest"), "notes.md");
}

}  // namespace tavorin::sync
