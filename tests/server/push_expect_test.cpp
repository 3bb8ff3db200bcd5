// A pushed file that names the copy it replaces (`expect`) is stored only while the server still
// holds that copy (or none, for ""); one that does not match is named in `refused` and the rest
// of the batch is stored. Without the member a push replaces whatever is held, as it always did.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

core::Json whole(const std::string& path, const std::string& content,
                 std::optional<core::Json> expect = std::nullopt) {
  core::Json entry = {{"path", path}, {"content_b64", core::base64_encode(content)}};
  if (expect) entry["expect"] = *expect;
  return entry;
}

core::Json batch(const core::Json& files) {
  return {{"project", "p"},
          {"pc_name", "PC-A"},
          {"category", "project-files"},
          {"files", files},
          {"source", "app"}};
}

using Files = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(ServerTest, AnExpectedCopyThatMovedOnIsRefusedByNameAndTheRestIsStored) {
  struct Case {
    const char* name;
    core::Json entry;
    const char* reason;  // nullptr: stored
  };
  const std::string held = core::md5_hex("held"), other = core::md5_hex("other");
  const Case cases[] = {
      {"the held copy expected", whole("a.txt", "new", held), nullptr},
      {"another copy expected", whole("a.txt", "new", other), "base"},
      {"no file expected, one held", whole("a.txt", "new", ""), "base"},
      {"no file expected, none held", whole("n.txt", "new", ""), nullptr},
      {"a copy expected, none held", whole("n.txt", "new", held), "base"},
      {"null: no expectation", whole("a.txt", "new", nullptr), nullptr},
      {"absent: no expectation", whole("a.txt", "new"), nullptr},
  };
  for (const std::string endpoint : {"/push", "/push/append"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(endpoint + ": " + c.name);
      ASSERT_TRUE(call("/project/delete", {{"project", "p"}}));
      push("p", "project-files", {{"a.txt", "held"}});
      const core::Json files = core::Json::array({c.entry, whole("w.txt", c.name)});
      RawReply r =
          raw_request(server_->base_url(), "POST", endpoint, batch(files).dump(), TEST_KEY);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json["saved"], c.reason ? 1 : 2);
      const std::string path = c.entry["path"];
      Files expected = {{"a.txt", path == "a.txt" && !c.reason ? "new" : "held"}};
      if (path == "n.txt" && !c.reason) expected.emplace_back("n.txt", "new");
      expected.emplace_back("w.txt", c.name);
      EXPECT_EQ(pull_all("p", "project-files"), expected);
      if (c.reason) {
        EXPECT_EQ(r.json["refused"], core::Json::array({{{"path", path}, {"reason", c.reason}}}));
      } else if (endpoint == "/push") {
        // A reply that refuses nothing is the one a push always had.
        EXPECT_FALSE(r.json.contains("refused")) << r.body;
      }
    }
  }
}

TEST_F(ServerTest, AnExpectThatIsNoDigestGets400AndStoresNothing) {
  push("p", "project-files", {{"a.txt", "held"}});
  for (const core::Json& expect :
       {core::Json("ABCDEF0123456789ABCDEF0123456789"), core::Json("abc"), core::Json(1),
        core::Json(false), core::Json::array()}) {
    SCOPED_TRACE(expect.dump());
    RawReply r =
        raw_request(server_->base_url(), "POST", "/push",
                    batch(core::Json::array({whole("a.txt", "new", expect)})).dump(), TEST_KEY);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(pull_all("p", "project-files"), (Files{{"a.txt", "held"}}));
}

}  // namespace tavorin::server::testing
