// What the server keeps and writes: who may read its files, what outside text does to its log,
// which pushes it must refuse so that every PC can pull, and a full disk. A real tavorin-server
// process each time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "core/digest.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 01000;  // absent: matches no mode
  return st.st_mode & 0777;
}

std::string push_body(const std::string& project, const std::vector<std::string>& paths,
                      const std::string& content = "x") {
  core::Json files = core::Json::array();
  for (const std::string& p : paths)
    files.push_back(core::Json{{"path", p}, {"content_b64", core::base64_encode(content)}});
  core::Json body = core::Json::object();
  body["project"] = project;
  body["pc_name"] = "PC-A";
  body["category"] = "project-files";
  body["files"] = std::move(files);
  body["source"] = "app";
  return body.dump();
}

RawReply raw_post(const ServerProcess& server, const std::string& path, const std::string& body) {
  return raw_request(server.url(), "POST", path, body, std::string(TEST_KEY));
}

TEST(DataSafety, TheDataFolderAndTheDatabaseFilesAreTheServersUserAlone) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    auto server = ServerProcess::serving(data);
    ASSERT_EQ(raw_post(*server, "/push", push_body("p", {"a.txt"})).status, 200);
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* name : {"tavorin.db", "tavorin.db-wal", "tavorin.db-shm", "tavorin.reserve"}) {
      EXPECT_EQ(mode_of(data / name), 0600u) << name;
    }
    EXPECT_EQ(server->read_until("listening").find("The data folder"), std::string::npos);
  }
  // Left open by an older server or by hand: the files are closed again, the folder is named.
  fs::permissions(data, fs::perms(0755));
  for (const char* name : {"tavorin.db", "tavorin.db-wal", "tavorin.db-shm"}) {
    if (fs::exists(data / name)) fs::permissions(data / name, fs::perms(0644));
  }
  auto again = ServerProcess::serving(data);
  EXPECT_NE(again->read_until("listening")
                .find("The data folder " + data.string() + " can be read by other users"),
            std::string::npos);
  ASSERT_EQ(raw_post(*again, "/push", push_body("p", {"b.txt"})).status, 200);
  for (const char* name : {"tavorin.db", "tavorin.db-wal", "tavorin.db-shm"}) {
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
}

TEST(DataSafety, OutsideTextReachesTheLogEscapedAndRefusalsOnlyAsACount) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data");
  const std::string forged = "/x%0a01:02:03%20Stopping%20on%20SIGTERM";
  const std::string long_path = "/" + std::string(5000, 'z');
  for (const std::string& path : {forged, long_path}) {
    RawConnection c(server->port());
    c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(c.read_all(10s)), 401) << path.substr(0, 60);
  }
  // Raw control bytes cannot be part of a request line at all.
  RawConnection raw(server->port());
  raw.send("GET /y\x1b[2J\xc2\x9b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_of(raw.read_all(10s)), 400);
  // A name within the rules but with a C1 control and a line separator in it.
  core::Json reg{{"pc_name",
                  "PC\xc2\x9b"
                  "1m"},
                 {"hostname", "h\xe2\x80\xa8x"}};
  EXPECT_EQ(raw_post(*server, "/register", reg.dump()).status, 200);
  kill(server->pid(), SIGTERM);
  const std::string log = server->read_until("tavorin-server stopped");

  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(log.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(log.find("01:02:03"), std::string::npos) << log;
  EXPECT_NE(log.find("Registered PC\\u009b1m (h\\u2028x)"), std::string::npos) << log;
  // The refused requests are one line with their count, whatever they asked for.
  EXPECT_EQ(log.find("zzz"), std::string::npos) << log;
  EXPECT_NE(log.find("Refused 2 requests from 127.0.0.1 in a minute: 2 with a missing or wrong "
                     "access key\n"),
            std::string::npos)
      << log;
}

TEST(DataSafety, APushThatNoPcCouldWriteIsRefusedNamingThePath) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data");
  ASSERT_EQ(raw_post(*server, "/push", push_body("p", {"a", "d/e/f", "k\\m", "%2e%2e/x"})).status,
            200);
  const std::string long_name(256, 'n');
  struct Case {
    std::vector<std::string> paths;
    const char* named;  // in the error
  };
  const Case refused[] = {
      {{"a/b"}, "needs a folder \\\"a\\\""},
      {{"a\\b"}, "needs a folder \\\"a\\\""},
      {{"d/e"}, "\\\"d/e\\\" is a folder in the project, holding \\\"d/e/f\\\""},
      {{"d"}, "\\\"d\\\" is a folder"},
      {{"k"}, "holding \\\"k\\\\\\\\m\\\""},
      // Either separator is a separator, whichever the held paths use.
      {{"k/m/n"}, "needs a folder \\\"k/m\\\""},
      {{"%2e%2e\\x\\z"}, "needs a folder \\\"%2e%2e\\\\\\\\x\\\""},
      {{"d\\e"}, "is a folder in the project, holding \\\"d/e/f\\\""},
      {{"new/x", "new"}, "\\\"new\\\" is a folder"},
      {{"one", "one/two"}, "needs a folder \\\"one\\\""},
      {{"ok.txt", "deep/" + long_name}, "longer than 255 bytes"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.paths.back());
    RawReply reply = raw_post(*server, "/push", push_body("p", c.paths));
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(c.named), std::string::npos) << reply.body;
  }
  // Refused whole, and what was there still pulls.
  RawReply pulled = raw_post(*server, "/pull",
                             R"({"project": "p", "pc_name": "PC-B", "category": "project-files"})");
  ASSERT_EQ(pulled.status, 200);
  std::vector<std::string> paths;
  for (const core::Json& f : pulled.json["files"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"%2e%2e/x", "a", "d/e/f", "k\\m"}));

  // A client that names the copy each file replaces reads the refusals: the path that cannot
  // be stored is refused alone, with its reason, and the rest of the batch is stored.
  for (std::size_t i = 0; i + 1 < std::size(refused); ++i) {
    const Case& c = refused[i];
    SCOPED_TRACE("named " + c.paths.back());
    const std::string free_path = "free-" + std::to_string(i) + ".txt";
    core::Json body = core::parse_json(push_body("p", c.paths));
    body["files"].insert(
        body["files"].begin(),
        core::Json{{"path", free_path}, {"content_b64", core::base64_encode("x")}});
    for (core::Json& f : body["files"]) f["expect"] = "";
    RawReply reply = raw_post(*server, "/push", body.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["saved"], c.paths.size());
    ASSERT_EQ(reply.json["refused"].size(), 1u) << reply.body;
    const core::Json& r = reply.json["refused"][0];
    EXPECT_EQ(r["path"], c.paths.back());
    EXPECT_EQ(r["reason"], "clash");
    EXPECT_NE(core::Json(r["detail"]).dump().find(c.named), std::string::npos) << reply.body;
  }
  // Within one batch, the files stored so far count, and those refused do not: a file where a
  // refused one would have needed a folder is stored, and the next file under it is refused.
  core::Json mixed = core::parse_json(push_body("p", {"g/x", "g", "g/y", "h/x", "h/y", "h"}));
  for (core::Json& f : mixed["files"]) f["expect"] = "";
  mixed["files"][0]["expect"] = core::md5_hex("other");
  RawReply reply = raw_post(*server, "/push", mixed.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["saved"], 3);
  std::vector<std::pair<std::string, std::string>> refusals;
  for (const core::Json& r : reply.json["refused"]) refusals.emplace_back(r["path"], r["reason"]);
  EXPECT_EQ(refusals, (std::vector<std::pair<std::string, std::string>>{
                          {"g/x", "base"}, {"g/y", "clash"}, {"h", "clash"}}));

  // The longest name a PC can hold is fine, and so is replacing a file with itself.
  EXPECT_EQ(
      raw_post(*server, "/push", push_body("p", {"a", "deep/" + std::string(255, 'n')})).status,
      200);
}

TEST(DataSafety, OnAFullDiskReadsAnswerAndADeletionFreesSpaceForNewPushes) {
  TempDir dir;
  const fs::path disk = dir.path() / "disk";
  fs::create_directories(disk);
  // A small disk of its own, in a mount namespace that ends with the server.
  const std::vector<std::string> launcher = {
      "unshare",
      "-m",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount -t tmpfs -o size=80m,mode=0700 tmpfs \"$1\" && shift && exec \"$@\"",
      "sh",
      disk.string()};
  std::unique_ptr<ServerProcess> server;
  try {
    server = ServerProcess::serving(disk, {}, launcher);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "a private tmpfs cannot be mounted here (needs root): " << e.what();
  }

  ASSERT_EQ(raw_post(*server, "/push", push_body("p", {"a.txt", "b.txt"})).status, 200);

  // The rest of the disk taken by another file, to the last page. The test reaches the
  // server's disk through its root as /proc shows it.
  const fs::path filler = fs::path("/proc/" + std::to_string(server->pid()) + "/root") /
                          disk.relative_path() / "filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr) << filler;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(1024 * 1024, 'f');
    for (std::size_t size : {block.size(), std::size_t{4096}}) {
      while (std::fwrite(block.data(), 1, size, f) == size) {
      }
      std::clearerr(f);
    }
    std::fclose(f);
  }

  RawReply full = raw_post(*server, "/push", push_body("q", {"c.txt"}, std::string(200000, 'c')));
  EXPECT_EQ(full.status, 507) << full.body;
  EXPECT_NE(full.body.find("disk is full"), std::string::npos);

  // A PC never seen before reads, though who read cannot be recorded; the listing answers.
  RawReply page = raw_post(*server, "/pull",
                           R"({"project": "p", "pc_name": "PC-New", "category": "project-files"})");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.json["files"].size(), 2u);
  EXPECT_EQ(raw_request(server->url(), "GET", "/projects", "", std::string(TEST_KEY)).status, 200);

  RawReply deleted = raw_post(*server, "/project/delete", R"({"project": "p"})");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json["ok"], true);
  EXPECT_EQ(raw_post(*server, "/push", push_body("after", {"x"})).status, 200);
  const std::string log = server->read_until("Push after");
  EXPECT_NE(log.find("Could not record PC-New as a PC of p"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavorin::server::testing
