// A symbolic link's target: taken with a push beside the content of the file it points to,
// stored, and given back by /list, /fetch and /pull only for a link, so that a client that knows
// no links keeps receiving that content as a file.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

core::Json entry(const std::string& path, const std::string& content,
                 const core::Json& link = nullptr) {
  core::Json f{{"path", path}, {"content_b64", core::base64_encode(content)}};
  if (!link.is_null()) f["link"] = link;
  return f;
}

core::Json push_body(const core::Json& files) {
  return core::Json{{"project", "site"},
                    {"pc_name", "PC-A"},
                    {"category", "project-files"},
                    {"files", files},
                    {"source", "app"}};
}

// Path -> the entry's `link` member, "-" where it has none.
std::map<std::string, std::string> links_in(const core::Json& reply) {
  std::map<std::string, std::string> out;
  for (const core::Json& f : reply["files"]) {
    out[f["path"].get<std::string>()] = f.contains("link") ? f["link"].get<std::string>() : "-";
  }
  return out;
}

class LinkMember : public ServerTest {
 protected:
  std::map<std::string, std::string> listed() {
    auto reply =
        call("/list", {{"project", "site"}, {"pc_name", "PC-B"}, {"category", "project-files"}});
    if (!reply) throw std::runtime_error("list failed");
    return links_in(*reply);
  }
  core::Json fetched(const core::Json& paths) {
    auto reply =
        call("/fetch", {{"project", "site"}, {"category", "project-files"}, {"paths", paths}});
    if (!reply) throw std::runtime_error("fetch failed");
    return *reply;
  }
  core::Json pulled() {
    auto reply = call(
        "/pull", core::to_json(core::PullRequest{"site", "PC-B", core::CATEGORY_PROJECT_FILES, 0}));
    if (!reply) throw std::runtime_error("pull failed");
    return *reply;
  }
};

TEST_F(LinkMember, IsStoredWithEachPushAndRepliedOnlyForLinks) {
  ASSERT_TRUE(call("/push", push_body(core::Json::array({entry("notes.md", "v1"),
                                                         entry("latest", "v1", "notes.md"),
                                                         entry("docs/up", "v1", "../notes.md"),
                                                         entry("null.txt", "n", core::Json())}))));
  restart();
  const std::map<std::string, std::string> expected = {
      {"notes.md", "-"}, {"latest", "notes.md"}, {"docs/up", "../notes.md"}, {"null.txt", "-"}};
  EXPECT_EQ(listed(), expected);
  EXPECT_EQ(links_in(fetched(core::Json::array({"notes.md", "latest", "docs/up", "null.txt"}))),
            expected);
  const core::Json page = pulled();
  EXPECT_EQ(links_in(page), expected);
  // What a client that knows no links reads: the content of the file the link points to.
  for (const core::Json& f : page["files"]) {
    if (f["path"] == "latest") {
      EXPECT_EQ(f["content_b64"], core::base64_encode("v1"));
    }
  }

  // A push without the member makes the path a plain file again.
  ASSERT_TRUE(call("/push", push_body(core::Json::array({entry("latest", "now a file")}))));
  EXPECT_EQ(listed()["latest"], "-");

  struct Bad {
    core::Json file;
    const char* error;
  };
  const Bad bad[] = {
      {entry("x", "x", ""), "`link` must be a link target: not empty, no control character"},
      {entry("x", "x", "a\nb"), "`link` must be a link target: not empty, no control character"},
      {entry("x", "x", 7), "`link` must be a text"},
  };
  for (const Bad& b : bad) {
    const RawReply reply =
        raw_request(server_->base_url(), "POST", "/push",
                    push_body(core::Json::array({b.file})).dump(), std::string(TEST_KEY));
    EXPECT_EQ(reply.status, 400) << b.file.dump();
    EXPECT_EQ(reply.json["error"], b.error) << b.file.dump();
  }
  core::Json grown = core::Json{{"path", "notes.md"},
                                {"link", "other"},
                                {"append_at", 2},
                                {"base_md5", core::md5_hex("v1")},
                                {"tail_b64", core::base64_encode("+")},
                                {"md5", core::md5_hex("v1+")}};
  const RawReply append =
      raw_request(server_->base_url(), "POST", "/push/append",
                  push_body(core::Json::array({grown})).dump(), std::string(TEST_KEY));
  EXPECT_EQ(append.status, 400);
  EXPECT_EQ(
      listed(),
      (std::map<std::string, std::string>{
          {"notes.md", "-"}, {"latest", "-"}, {"docs/up", "../notes.md"}, {"null.txt", "-"}}));
}

}  // namespace
}  // namespace tavorin::server::testing
