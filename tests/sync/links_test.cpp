// Links between two PCs through a real tavorin-server: a link to a file of the project arrives as
// a link, a link out of it never sends what it points to, a pull never replaces a link with a
// file nor writes through it, and a server's link that would lead out of the folder is not made.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <map>

#include "core/digest.h"
#include "in_process_server.h"
#include "scripted_server.h"
#include "server/sync_server.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file = capture_log(dir.path());
    server_ = start_sync_server(dir.path());
  }
  // What the server holds of the project's files: path -> "md5" or "md5 -> target".
  std::map<std::string, std::string> held() {
    httplib::Client client("127.0.0.1", server_->port());
    const core::Json ask{{"project", "proj"}, {"pc_name", "x"}, {"category", "project-files"}};
    const auto reply =
        client.Post("/list", {{"X-Sync-Key", "test-key"}}, ask.dump(), "application/json");
    std::map<std::string, std::string> out;
    if (!reply || reply->status != 200) return out;
    const core::Json listing = core::parse_json(reply->body);
    for (const core::Json& f : listing["files"]) {
      std::string shown = f["md5"];
      if (f.contains("link")) shown += " -> " + f["link"].get<std::string>();
      out[f["path"]] = shown;
    }
    return out;
  }
  // A push as a client that knows no links makes it: the path as a plain file.
  void push_plain(const std::string& path, const std::string& content) {
    httplib::Client client("127.0.0.1", server_->port());
    const core::Json body{
        {"project", "proj"},
        {"pc_name", "Old"},
        {"category", "project-files"},
        {"files",
         core::Json::array({{{"path", path}, {"content_b64", core::base64_encode(content)}}})},
        {"source", "app"}};
    const auto reply =
        client.Post("/push", {{"X-Sync-Key", "test-key"}}, body.dump(), "application/json");
    ASSERT_TRUE(reply && reply->status == 200);
  }
  std::string log_text() const { return read_text(log_file); }

  TempDir dir;
  fs::path log_file;
  std::unique_ptr<server::SyncServer> server_;
};

}  // namespace

TEST_F(Links, ALinkInsideTheProjectArrivesAsALinkAndIsNeverReplacedWithAFile) {
  Pc a(dir.path(), server_->base_url(), "PC-Casa", {.make_folder = false});
  Pc b(dir.path(), server_->base_url(), "PC-Ufficio", {.make_folder = false});
  const fs::path fa = a.home / "proj", fb = b.home / "proj";
  write_text(fa / "notes.md", "v1");
  write_text(dir / "outside" / "id_ed25519", "private key");
  fs::create_symlink("notes.md", fa / "latest");
  fs::create_directories(fa / "docs");
  fs::create_symlink("../notes.md", fa / "docs" / "up");
  fs::create_symlink(dir / "outside" / "id_ed25519", fa / "abs-link");
  a.use();
  const SyncResult ra = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(ra.excluded, 1);  // abs-link, named
  const std::string v1 = core::md5_hex("v1");
  EXPECT_EQ(held(), (std::map<std::string, std::string>{{"notes.md", v1},
                                                        {"latest", v1 + " -> notes.md"},
                                                        {"docs/up", v1 + " -> ../notes.md"}}));

  b.use();
  const ImportResult ib = import_project(b.cfg, "proj", b.home);
  EXPECT_EQ(ib.left_over, 0);
  EXPECT_EQ(fs::read_symlink(fb / "latest"), "notes.md");
  EXPECT_EQ(fs::read_symlink(fb / "docs" / "up"), "../notes.md");
  EXPECT_EQ(read_text(fb / "docs" / "up"), "v1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(fb / "abs-link")));

  // An edit on B through the file itself: A gets the new text, its links stay links.
  write_text(fb / "notes.md", "v2");
  sync_project(b.cfg, "proj", fb);
  a.use();
  EXPECT_EQ(sync_project(a.cfg, "proj", fa).left_over, 0);
  EXPECT_EQ(read_text(fa / "notes.md"), "v2");
  EXPECT_TRUE(fs::is_symlink(fa / "latest"));
  EXPECT_TRUE(fs::is_symlink(fa / "docs" / "up"));

  // A client that knows no links edits the link's copy as a file: A's link is kept and nothing
  // is written through it.
  push_plain("latest", "edited as a file");
  const SyncResult again = sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(again.conflicts, 0);
  EXPECT_EQ(fs::read_symlink(fa / "latest"), "notes.md");
  EXPECT_EQ(read_text(fa / "notes.md"), "v2");
  EXPECT_NE(log_text().find("Left out of the sync: path \"latest\" is a link here and a file on "
                            "the server; the link is kept"),
            std::string::npos);
  EXPECT_EQ(held()["notes.md"], core::md5_hex("v2"));

  // B moves its link to another file: A's link follows, the files stay as they were.
  b.use();
  write_text(fb / "other.md", "other");
  fs::remove(fb / "docs" / "up");
  fs::create_symlink("../other.md", fb / "docs" / "up");
  sync_project(b.cfg, "proj", fb);
  a.use();
  sync_project(a.cfg, "proj", fa);
  EXPECT_EQ(fs::read_symlink(fa / "docs" / "up"), "../other.md");
  EXPECT_EQ(read_text(fa / "notes.md"), "v2");
  EXPECT_EQ(read_text(fa / "other.md"), "other");

  // Nothing of what the left-out link points to ever reached the server.
  for (const auto& [path, shown] : held()) {
    EXPECT_NE(shown.substr(0, 32), core::md5_hex("private key")) << path;
  }
}

// A server whose links would lead out of the folder, to an excluded file or onto a link: none is
// made, each is named; a good one is made; and an entry of the classic pull that would replace
// a link with a file leaves the link and what it points to alone.
TEST(ServerLinks, ThatLeadOutOfTheFolderAreNeverMadeThroughTheListingOrTheClassicPull) {
  const std::string content = "target content";
  const std::string md5 = core::md5_hex(content);
  const std::map<std::string, std::string> hostile = {
      {"up", "../outside.txt"}, {"deep/up", "../../../../etc/passwd"},
      {"abs", "/etc/passwd"},   {"secret", ".env"},
      {"self", "self"},
  };
  for (const bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "classic pull" : "listing");
    TempDir dir;
    const fs::path log = capture_log(dir.path());
    const fs::path folder = dir / "home" / "proj";
    write_text(folder / "target.md", content);
    write_text(folder / ".env", "DB_PASSWORD=s3cret");
    write_text(folder / "real.md", "mine");
    fs::create_symlink("real.md", folder / "mine-link");
    ScriptedServer server;
    core::Json files = core::Json::array();
    for (const auto& [path, target] : hostile) {
      files.push_back({{"path", path},
                       {"md5", md5},
                       {"size", content.size()},
                       {"link", target},
                       {"content_b64", core::base64_encode(content)}});
    }
    files.push_back({{"path", "good"},
                     {"md5", md5},
                     {"size", content.size()},
                     {"link", "target.md"},
                     {"content_b64", core::base64_encode(content)}});
    // A plain file where this PC holds a link.
    files.push_back({{"path", "mine-link"},
                     {"md5", core::md5_hex("planted")},
                     {"size", 7},
                     {"content_b64", core::base64_encode("planted")}});
    if (classic) {
      server.on_pull([&](int, const core::Json& request) -> std::optional<std::string> {
        if (request["category"] != "project-files") return std::nullopt;
        return core::Json{{"files", files}, {"has_more", false}}.dump();
      });
    } else {
      server.on_route("/list", [&](const core::Json& request) -> std::optional<std::string> {
        core::Json listed = core::Json::array();
        if (request["category"] == "project-files") {
          for (core::Json f : files) {
            f.erase("content_b64");
            listed.push_back(f);
          }
        }
        return core::Json{{"files", listed}, {"has_more", false}, {"next_after", ""}}.dump();
      });
      server.on_route("/fetch", [&](const core::Json& request) -> std::optional<std::string> {
        core::Json sent = core::Json::array();
        for (const core::Json& f : files) {
          for (const core::Json& p : request["paths"]) {
            if (p == f["path"]) sent.push_back(f);
          }
        }
        return core::Json{
            {"files", sent}, {"missing", core::Json::array()}, {"done", request["paths"].size()}}
            .dump();
      });
    }
    ::setenv("HOME", (dir / "home").c_str(), 1);
    core::Config cfg = make_config(dir / "settings", server.url(), "PC-Casa");
    sync_project(cfg, "proj", folder);

    for (const auto& [path, target] : hostile) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / path))) << path;
      EXPECT_NE(read_text(log).find("Pull file error " + path + ": refused: a link"),
                std::string::npos)
          << path;
    }
    EXPECT_EQ(fs::read_symlink(folder / "good"), "target.md");
    EXPECT_EQ(fs::read_symlink(folder / "mine-link"), "real.md");
    EXPECT_EQ(read_text(folder / "real.md"), "mine");
    EXPECT_EQ(read_text(folder / ".env"), "DB_PASSWORD=s3cret");
    EXPECT_FALSE(fs::exists(dir / "home" / "outside.txt"));
  }
}

}  // namespace tavorin::sync
