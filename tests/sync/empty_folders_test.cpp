// Empty folders between simulated PCs through a real tavorin-server: they arrive, excluded ones
// stay behind (by the fixed lists, by the project's own rules, by names a PC cannot hold), one
// that fills up is no longer listed as empty, clients that do not ask for them (the classic
// pull, an older client's listing) never see one, and a server that keeps none is sent none.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include "claude/session_dir.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "core/settings.h"
#include "scripted_server.h"
#include "server/sync_server.h"
#include "sync/project_sync.h"
#include "sync/transfer.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

struct FoldersPc {
  FoldersPc(const fs::path& root, const std::string& server_url, const std::string& name)
      : home(root / name / "home"),
        folder(home / "proj"),
        cfg(make_config(root / name / "settings", server_url, name)) {
    fs::create_directories(folder);
  }
  void use() const { ::setenv("HOME", home.c_str(), 1); }
  SyncResult sync(const NameRules& names = this_pc_name_rules()) {
    use();
    return sync_project(cfg, "proj", folder, names);
  }
  fs::path home;
  fs::path folder;
  core::Config cfg;
};

class EmptyFolders : public testing::Test {
 protected:
  void SetUp() override {
    capture_log(dir.path());
    server::ServerOptions options;
    options.data_dir = dir / "server-data";
    options.port = 0;
    fs::create_directories(options.data_dir);
    server_ = std::make_unique<server::SyncServer>(options, server::AccessKeys({"test-key"}));
    server_->start();
    url = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  TempDir dir;
  std::unique_ptr<server::SyncServer> server_;
  std::string url;
};

TEST_F(EmptyFolders, ArriveOnTheOtherPcAndExcludedOnesStayBehind) {
  FoldersPc a(dir.path(), url, "PC-Casa");
  FoldersPc b(dir.path(), url, "PC-Ufficio");
  write_text(a.folder / "src" / "main.c", "int main;\n");
  for (const char* empty : {"docs", "empty-dir/nested-empty", "node_modules", "src/.git/x"}) {
    fs::create_directories(a.folder / empty);
  }
  const SyncResult pushed = a.sync();
  EXPECT_EQ(pushed.left_over, 0);
  const SyncResult got = b.sync();
  EXPECT_EQ(got.left_over, 0);
  EXPECT_TRUE(fs::is_directory(b.folder / "docs"));
  EXPECT_TRUE(fs::is_empty(b.folder / "docs"));
  EXPECT_TRUE(fs::is_directory(b.folder / "empty-dir" / "nested-empty"));
  EXPECT_FALSE(fs::exists(b.folder / "node_modules"));
  EXPECT_FALSE(fs::exists(b.folder / "src" / ".git"));
  EXPECT_EQ(read_text(b.folder / "src" / "main.c"), "int main;\n");

  // A folder that gets a file is listed as the file's folder, no longer as an empty one.
  write_text(a.folder / "docs" / "guide.md", "guide");
  a.sync();
  b.sync();
  EXPECT_EQ(read_text(b.folder / "docs" / "guide.md"), "guide");
  httplib::Client http("127.0.0.1", server_->port());
  const httplib::Headers key{{"X-Sync-Key", "test-key"}};
  auto listing = [&](bool folders) {
    core::Json body = {
        {"project", "proj"}, {"pc_name", "PC-Casa"}, {"category", core::CATEGORY_PROJECT_FILES}};
    if (folders) body["folders"] = true;
    const auto r = http.Post("/list", key, core::json_compact_ascii(body), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    if (!r || r->status != 200) return std::string();
    std::string paths;
    const core::Json reply = core::parse_json(r->body);
    for (const core::Json& f : reply.at("files")) {
      paths += f.at("path").get<std::string>() + (f.contains("folder") ? "/ " : " ");
    }
    return paths;
  };
  EXPECT_EQ(listing(true), "docs/guide.md empty-dir/nested-empty/ src/main.c ");
  // A client that does not ask sees the files alone, as before; so does the classic pull.
  EXPECT_EQ(listing(false), "docs/guide.md src/main.c ");
  const fs::path classic = dir / "classic";
  fs::create_directories(classic);
  FoldersPc c(dir.path(), url, "PC-Portatile");
  c.use();
  EXPECT_EQ(pull_files(c.cfg, "proj", classic), 2);
  EXPECT_FALSE(fs::exists(classic / "empty-dir"));
}

// A folder the server still lists after the project's rules came to leave it out is not made:
// the rule file arrives first, and the folder stays where the rules put it, on the server alone.
TEST_F(EmptyFolders, OneTheProjectsRulesLeaveOutIsNotMade) {
  FoldersPc a(dir.path(), url, "PC-Casa");
  FoldersPc b(dir.path(), url, "PC-Ufficio");
  for (const char* empty : {"generated/out", "kept"}) fs::create_directories(a.folder / empty);
  a.sync();
  write_text(a.folder / ".tavorinignore", "generated/\n");
  a.sync();
  EXPECT_EQ(b.sync().left_over, 0);
  EXPECT_EQ(read_text(b.folder / ".tavorinignore"), "generated/\n");
  EXPECT_TRUE(fs::is_directory(b.folder / "kept"));
  EXPECT_FALSE(fs::exists(b.folder / "generated"));
}

// A PC whose file system takes names as Windows does leaves out the folders it cannot name,
// on itself alone, and makes the others.
TEST_F(EmptyFolders, OnesAWindowsPcCannotNameStayOffIt) {
  constexpr NameRules WINDOWS{.windows_names = true, .case_blind = true};
  const fs::path log = capture_log(dir.path());
  FoldersPc a(dir.path(), url, "PC-Casa");
  FoldersPc win(dir.path(), url, "PC-Windows");
  for (const char* empty : {"aux", "ok/con", "what?", "fine/deeper"}) {
    fs::create_directories(a.folder / empty);
  }
  a.sync();
  EXPECT_EQ(win.sync(WINDOWS).left_over, 0);
  EXPECT_TRUE(fs::is_directory(win.folder / "fine" / "deeper"));
  EXPECT_FALSE(fs::exists(win.folder / "aux"));
  EXPECT_FALSE(fs::exists(win.folder / "ok"));
  EXPECT_FALSE(fs::exists(win.folder / "what?"));
  const std::string lines = read_text(log);
  for (const char* named : {"\"aux\"", "\"ok/con\"", "\"what?\""}) {
    EXPECT_NE(lines.find(named), std::string::npos) << named;
  }
  // Nothing it left out is pushed back or taken for gone: A's folders stay listed.
  a.sync();
  EXPECT_TRUE(fs::is_directory(a.folder / "aux"));
  EXPECT_TRUE(fs::is_directory(a.folder / "ok" / "con"));
}

// A server whose listing does not say it keeps folders (one that predates them) would take a
// folder entry for a file without content: it is sent none, and the files go as before.
TEST(EmptyFoldersOldServer, IsSentNoFolderEntry) {
  TempDir dir;
  capture_log(dir.path());
  ScriptedServer server;
  const fs::path folder = dir / "box" / "proj";
  write_text(folder / "a.txt", "a");
  fs::create_directories(folder / "docs");
  core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  server.on_route("/list", [](const core::Json&) -> std::optional<std::string> {
    return R"({"files": [], "has_more": false, "next_after": ""})";
  });
  const SyncResult r = sync_project(cfg, "proj", folder);
  EXPECT_EQ(r.left_over, 0);
  EXPECT_EQ(r.pushed_files, 1);
  std::vector<std::string> pushed;
  for (const ScriptedServer::Push& p : server.pushes()) {
    if (p.category == core::CATEGORY_PROJECT_FILES) {
      pushed.insert(pushed.end(), p.paths.begin(), p.paths.end());
    }
  }
  EXPECT_EQ(pushed, std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace tavorin::sync
