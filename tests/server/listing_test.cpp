// /list and /fetch: every file listed once with its digest and size across pages, named paths
// fetched in pages by bytes, and every malformed request refused with a 400 before it is built.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "server/file_listing.h"
#include "server/request_checks.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// Runs the two read endpoints against a server restarted with tiny page limits, so that a few
// short files are enough to span several pages. The paging tests loop as a client would and feed
// the cursor of one reply into the next request: the path in next_after for a listing, the count
// in done for a fetch. A body without `after` asks for the first page. The malformed requests go
// out as raw text, because duplicate members and cut-off JSON cannot be built as a Json value.
core::Json list_body(const std::string& after) {
  core::Json body = {{"project", "p"}, {"pc_name", "PC-B"}, {"category", "project-files"}};
  if (!after.empty()) body["after"] = after;
  return body;
}

}  // namespace

TEST_F(ServerTest, ListingPagesCoverEveryFileOnceWithDigestAndSize) {
  // SetUp has already started a server with the default options, so a changed limit takes effect
  // only through restart(). Eight files at three to a page come as 3, 3 and 2.
  options_.list_page_files = 3;
  restart();
  std::vector<std::pair<std::string, std::string>> files;
  // File i holds i bytes, so the index serves as the expected size and f0 covers the empty file.
  for (int i = 0; i < 8; ++i) {
    files.emplace_back("d/f" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
  }
  ASSERT_EQ(push("p", "project-files", files)["saved"], 8);
  // A file of another category in the same project; if the listing let it in, the count below
  // would be 9.
  push("p", "claude-data", {{"s.jsonl", "s"}});

  std::vector<core::Json> listed;
  std::string after;
  int pages = 0;
  // The break skips the increment, so a listing that ends on its third page leaves pages at 2. The
  // bound of 10 ends the loop if has_more never clears.
  for (; pages < 10; ++pages) {
    auto reply = call("/list", list_body(after));
    ASSERT_TRUE(reply);
    for (const core::Json& f : (*reply)["files"]) listed.push_back(f);
    if (!(*reply)["has_more"].get<bool>()) break;
    after = (*reply)["next_after"].get<std::string>();
  }
  EXPECT_EQ(pages, 2);
  ASSERT_EQ(listed.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(listed[i]["path"], files[i].first);
    EXPECT_EQ(listed[i]["md5"], core::md5_hex(files[i].second));
    EXPECT_EQ(listed[i]["size"], i);
  }
  // The listing counts as this PC reading the project, as a pull does.
  bool pc_joined = false;
  // The pushes above went out as PC-A, so PC-B can have joined only through the listing requests.
  for (const auto& p : projects()) {
    if (p.name == "p") pc_joined = std::find(p.pcs.begin(), p.pcs.end(), "PC-B") != p.pcs.end();
  }
  EXPECT_TRUE(pc_joined);
  auto unknown = call("/list", {{"project", "nothing"}, {"category", "project-files"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["files"], core::Json::array());
}

TEST_F(ServerTest, FetchPagesByBytesAndNamesWhatItDoesNotHold) {
  // a and b take 6 bytes each, and 12 is over the limit of 10.
  options_.page_bytes = 10;
  restart();
  push("p", "project-files", {{"a", "123456"}, {"b", "123456"}, {"big", std::string(40, 'z')}});
  const core::Json asked = core::Json::array({"a", "gone", "b", "big"});
  std::vector<std::string> got, missing;
  std::size_t next = 0;
  for (int i = 0; i < 10 && next < asked.size(); ++i) {
    // Asks again for the names not yet dealt with. done has to count missing names as well as sent
    // ones, or "gone" would be asked for twice and reported twice.
    core::Json rest = core::Json::array();
    for (std::size_t j = next; j < asked.size(); ++j) rest.push_back(asked[j]);
    auto reply = call("/fetch", {{"project", "p"}, {"category", "project-files"}, {"paths", rest}});
    ASSERT_TRUE(reply);
    for (const core::Json& f : (*reply)["files"]) {
      const std::string content = *core::base64_decode_strict(f["content_b64"].get<std::string>());
      EXPECT_EQ(f["md5"], core::md5_hex(content));
      got.push_back(f["path"].get<std::string>() + "=" + std::to_string(content.size()));
    }
    for (const core::Json& m : (*reply)["missing"]) missing.push_back(m.get<std::string>());
    next += (*reply)["done"].get<std::size_t>();
  }
  // a and "gone" fit the first page, b does not fit beside a; big alone exceeds the page.
  EXPECT_EQ(got, (std::vector<std::string>{"a=6", "b=6", "big=40"}));
  EXPECT_EQ(missing, (std::vector<std::string>{"gone"}));
}

TEST_F(ServerTest, MalformedListingAndFetchRequestsGet400) {
  std::string many = "[";
  // The <= makes one path more than MAX_FETCH_PATHS, the smallest list that is too long.
  for (std::size_t i = 0; i <= MAX_FETCH_PATHS; ++i)
    many += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  many += "]";
  // Left open on purpose: a case appends its last member and the closing brace.
  const std::string head = R"({"project": "p", "category": "project-files", )";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/list", R"([1, 2])"},
      {"/list", R"({"project": "p", "category": "other"})"},
      {"/list", R"({"project": "a/b", "category": "project-files"})"},
      {"/list", head + R"("after": 5})"},
      {"/list", head + R"("pc_name": {"x": 1}})"},
      {"/list", R"({"project": "p", "project": "q", "category": "project-files"})"},
      {"/list", "{\"project\": \"p\", \"category\": \"project-files\""},
      {"/fetch", head + R"("paths": "a"})"},
      {"/fetch", head + R"("paths": []})"},
      {"/fetch", head + R"("paths": [1])"},
      {"/fetch", head + R"("paths": [["a"]])"},
      {"/fetch", head + R"("paths": ["../x"]})"},
      {"/fetch", head + R"("paths": ["a//b"]})"},
      {"/fetch", head + R"("paths": ["a", "a"]})"},
      {"/fetch", head + "\"paths\": " + many + "}"},
      {"/fetch", R"({"project": "p", "category": "project-files"})"},
  };
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(path + " " + body.substr(0, 100));
    RawReply reply = raw_request(server_->base_url(), "POST", path, body, TEST_KEY);
    EXPECT_EQ(reply.status, 400);
    ASSERT_TRUE(reply.json.is_object()) << reply.body;
    EXPECT_EQ(reply.json["ok"], false);
  }
  // Members the request does not use are passed over, whatever they hold.
  RawReply fine = raw_request(server_->base_url(), "POST", "/list",
                              head + R"("extra": {"deep": [1, {"x": null}]}})", TEST_KEY);
  EXPECT_EQ(fine.status, 200) << fine.body;
}

}  // namespace tavorin::server::testing
