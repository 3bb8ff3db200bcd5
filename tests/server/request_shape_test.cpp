// Request bodies whose shape would cost a worker seconds or the server gigabytes: a real
// tavorin-server process, its memory read from /proc.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

struct Sent {
  int status = 0;
  std::string body;
};

Sent post(const ServerProcess& server, const std::string& path, const std::string& body) {
  RawReply reply = raw_request(server.url(), "POST", path, body, std::string(TEST_KEY));
  return {reply.status, reply.body};
}

TEST(RequestShapes, WrongShapesAreRefusedBeforeTheyAreBuiltAndMembersAreBounded) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data");
  const std::int64_t before = server->rss_bytes();

  std::string many_members = R"({"project": "p", "category": "project-files")";
  for (int i = 0; i < 80000; ++i) many_members += ", \"m" + std::to_string(i) + "\": 0";
  many_members += "}";

  // About 80 MB: the cap, filled with what a list of files must not hold.
  std::string zeros = R"({"project": "p", "category": "project-files", "files": [0)";
  zeros.reserve(80 * MiB);
  while (zeros.size() < 80 * MiB - 8) zeros += ",0";
  zeros += "]}";

  std::string deep = R"({"project": "p", "category": "project-files", "x": )";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";

  std::string nested_members = R"({"project": "p", "category": "project-files", "files": [{)";
  for (int i = 0; i < 80000; ++i)
    nested_members += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 0";
  nested_members += "}]}";

  struct Case {
    const char* name;
    std::string path;
    const std::string& body;
    const char* error;
  };
  const Case cases[] = {
      {"a pull of 80,000 members", "/pull", many_members, "more than 32 members"},
      {"80 MB of a list of zeros", "/push", zeros, "every element of `files` must be an object"},
      {"a nest 100,000 deep", "/pull", deep, "nesting too deep"},
      {"a file of 80,000 members", "/push", nested_members, "more than 32 members"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent reply = post(*server, c.path, c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find(c.error), std::string::npos) << reply.body;
  }
#ifndef TAVORIN_SANITIZED
  // The body itself is held once while it is read; nothing of its size is built from it.
  EXPECT_LT(server->peak_rss_bytes() - before, 3 * static_cast<std::int64_t>(zeros.size()))
      << "peak " << server->peak_rss_bytes() << " bytes, at start " << before;
#else
  (void)before;
#endif

  // Members the server does not know are passed over, as before.
  Sent fine = post(*server, "/pull",
                   R"({"project": "p", "pc_name": "PC", "category": "project-files", )"
                   R"("offset": 0, "extra": {"a": [1, {"b": null}]}})");
  EXPECT_EQ(fine.status, 200) << fine.body;
}

}  // namespace
}  // namespace tavorin::server::testing
