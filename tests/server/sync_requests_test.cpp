// The sync requests end to end: the real client's api_call against the in-process server.
#include <gtest/gtest.h>

#include "core/local_time.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <regex>
#include <thread>

#include "core/digest.h"
#include "server/request_checks.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Pairs compare by path first and by content only when the paths tie, and std::string compares
// bytes as unsigned values, so this gives the byte order a pull is expected to use. The list is
// taken by value, so the caller's own order stays as it was.
Files sorted_by_path(Files files) {
  std::sort(files.begin(), files.end());
  return files;
}

// Reads the project back before and after a restart, so a difference that shows up only in the
// second read points at storage and not at the encoding of names or contents.
TEST_F(ServerTest, PushThenPullGivesBackEveryByteInPathOrderAndSurvivesARestart) {
  // Not in byte order as listed: sorted, bin comes first, then docs, emoji, empty.txt and the
  // Japanese name. A server that returned files in order of arrival would fail the comparison
  // below.
  const Files files = {
      {"docs/caff\u00e8/na\u00efve \u20ac.md", "# Citt\u00e0\n"},
      {"\u65e5\u672c/\u30d5\u30a1\u30a4\u30eb.txt", "testo"},
      {"emoji \U0001F600.txt", "smile"},
      {"bin/all-bytes.dat", bytes_of_all_values()},
      {"empty.txt", ""},
  };
  core::Json reply = push("caff\u00e8", core::CATEGORY_PROJECT_FILES, files);
  // The whole reply is compared, so an added member would fail as well. The file without content
  // counts among the five.
  EXPECT_EQ(reply, core::Json::parse(R"({"ok": true, "saved": 5})"));

  Files pulled = pull_all("caff\u00e8", core::CATEGORY_PROJECT_FILES);
  EXPECT_EQ(pulled, sorted_by_path(files));  // byte order of the UTF-8 paths
  // Same project, other category: the files of one must not turn up in a pull of the other.
  EXPECT_TRUE(pull_all("caff\u00e8", core::CATEGORY_CLAUDE_DATA).empty());

  // A later push replaces a file under the same path; the others stay.
  EXPECT_TRUE(core::counts_as_set(
      push("caff\u00e8", core::CATEGORY_PROJECT_FILES, {{"empty.txt", "now"}}), "ok"));
  restart();
  pulled = pull_all("caff\u00e8", core::CATEGORY_PROJECT_FILES);
  // Still five: the second push of empty.txt replaced its entry instead of adding a sixth, and the
  // four files it did not mention were kept.
  ASSERT_EQ(pulled.size(), files.size());
  auto it = std::find_if(pulled.begin(), pulled.end(),
                         [](const auto& f) { return f.first == "empty.txt"; });
  // Must end the test on failure, because the next line dereferences the iterator.
  ASSERT_NE(it, pulled.end());
  EXPECT_EQ(it->second, "now");
}

TEST_F(ServerTest, PullPagesStayNearEightMegabytesAndCoverTheProjectOnce) {
  const std::string mib(1 << 20, 'x');
  Files files;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    // The zero padding makes byte order equal numeric order. Without it a10 would sort before a2,
    // and the expected list at the end, built in order of creation, would not match.
    std::snprintf(name, sizeof name, "a%02d", i);
    // With the number appended a file has 1048577 or 1048578 bytes. Eight of them need at least
    // 8388616 bytes, just over the 8388608 of 8 MiB, which is why a full page holds seven.
    files.emplace_back(name, mib + std::to_string(i));  // 1 MiB and a few bytes each
  }
  // Twelve files go out in three pushes of four, about 4 MiB each. std::min keeps the last batch
  // inside the list should the count stop being a multiple of four.
  for (std::size_t i = 0; i < files.size(); i += 4) {
    Files batch(files.begin() + i, files.begin() + std::min(files.size(), i + 4));
    ASSERT_TRUE(core::counts_as_set(push("big", core::CATEGORY_PROJECT_FILES, batch), "ok"));
  }
  // One file larger than a page still goes out, alone on its page.
  const std::string huge(9 << 20, 'h');
  // The name sorts after a11, so the 9 MiB file comes last and cannot disturb the counts of the
  // pages before it.
  ASSERT_TRUE(
      core::counts_as_set(push("big", core::CATEGORY_PROJECT_FILES, {{"zz-huge", huge}}), "ok"));

  struct Page {
    std::size_t files;
    bool has_more;
    std::int64_t next_offset;
  };
  std::vector<Page> pages;
  std::vector<std::string> paths;
  std::int64_t offset = 0;
  // Bounded at ten rounds, so a server that kept answering has_more would fail the page count
  // below instead of looping for ever.
  for (int n = 0; n < 10; ++n) {
    auto reply =
        call("/pull",
             core::to_json(core::PullRequest{"big", "PC-B", core::CATEGORY_PROJECT_FILES, offset}));
    ASSERT_TRUE(reply);
    std::int64_t raw = 0;
    // Adds up the decoded sizes. The base64 text is about a third longer, so measuring that
    // instead would put a full page over the limit.
    for (const core::Json& f : (*reply)["files"]) {
      paths.push_back(f["path"]);
      raw += static_cast<std::int64_t>(
          core::base64_decode_strict(f["content_b64"].get<std::string>())->size());
    }
    // A page with a single file may exceed 8 MiB, as the one with zz-huge does; the limit binds as
    // soon as a page holds two or more.
    if ((*reply)["files"].size() > 1) {
      EXPECT_LE(raw, 8 << 20);
    }
    pages.push_back({(*reply)["files"].size(), (*reply)["has_more"].get<bool>(),
                     (*reply)["next_offset"].get<std::int64_t>()});
    if (!pages.back().has_more) break;
    // The next request starts where the server says, not at a position counted here, so a wrong
    // next_offset shows up as missing or repeated paths in the final comparison.
    offset = pages.back().next_offset;
  }
  // 1 MiB + a few bytes each: seven fit into 8 MiB, then five, then the large file alone.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].files, 7u);
  EXPECT_TRUE(pages[0].has_more);
  // The offset counts files, not bytes: 7 after the first page, then 7 + 5 = 12 after the second.
  EXPECT_EQ(pages[0].next_offset, 7);
  EXPECT_EQ(pages[1].files, 5u);
  EXPECT_EQ(pages[1].next_offset, 12);
  EXPECT_EQ(pages[2].files, 1u);
  EXPECT_FALSE(pages[2].has_more);
  std::vector<std::string> expected;
  for (const auto& f : files) expected.push_back(f.first);
  expected.push_back("zz-huge");
  // Comparing the full list in order catches a file that was skipped, one sent on two pages, and
  // pages that overlap.
  EXPECT_EQ(paths, expected);

  // The project holds 13 files, so 99 lies well beyond the end. That is answered with an empty
  // last page, not with an error.
  auto past_end = call(
      "/pull", core::to_json(core::PullRequest{"big", "PC-B", core::CATEGORY_PROJECT_FILES, 99}));
  ASSERT_TRUE(past_end);
  EXPECT_TRUE((*past_end)["files"].empty());
  EXPECT_FALSE((*past_end)["has_more"].get<bool>());
}

TEST_F(ServerTest, ListingsCountSizesAndPcsAndSeparateTheAppsProjects) {
  ASSERT_TRUE(core::counts_as_set(
      push("alpha", core::CATEGORY_PROJECT_FILES, {{"a.txt", "12345"}, {"b.txt", "67"}}, "PC-A"),
      "ok"));
  ASSERT_TRUE(core::counts_as_set(
      push("alpha", core::CATEGORY_CLAUDE_DATA, {{"s.jsonl", "{}\n"}}, "PC-A"), "ok"));
  ASSERT_TRUE(core::counts_as_set(
      push("legacy", core::CATEGORY_PROJECT_FILES, {{"x", "x"}}, "PC-B", ""), "ok"));
  // A pull leaves a trace too: it is the only contact PC-C has with alpha, yet PC-C is expected in
  // the project's list of PCs.
  pull_all("alpha", core::CATEGORY_PROJECT_FILES, "PC-C");
  pull_all("ghost", core::CATEGORY_PROJECT_FILES, "PC-C");  // an unknown project stays unknown
  // Replaces the five bytes of a.txt with one, so the total below must go down, and it brings in
  // PC-B as a third machine.
  ASSERT_TRUE(core::counts_as_set(
      push("alpha", core::CATEGORY_PROJECT_FILES, {{"a.txt", "1"}}, "PC-B"), "ok"));
  // Read after the last push. The minute may have turned between the two, so the check on
  // last_modified also accepts the text for 60 seconds earlier.
  std::time_t now = std::time(nullptr);

  std::vector<core::ServerProject> all = projects();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "alpha");
  // One byte for the replaced a.txt, two for b.txt and three for s.jsonl with its newline: both
  // categories count towards the size.
  EXPECT_EQ(all[0].total_size, 1 + 2 + 3);
  EXPECT_EQ(all[0].project_files, 2);
  EXPECT_EQ(all[0].claude_files, 1);
  // The order follows the requests above: PC-A pushed, PC-C pulled, PC-B pushed. PC-A made two
  // pushes and is listed once.
  EXPECT_EQ(all[0].pcs, (std::vector<std::string>{"PC-A", "PC-C", "PC-B"}));
  EXPECT_TRUE(
      std::regex_match(all[0].last_modified, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
  EXPECT_TRUE(all[0].last_modified == core::local_time_text("%Y-%m-%d %H:%M", now) ||
              all[0].last_modified == core::local_time_text("%Y-%m-%d %H:%M", now - 60));
  EXPECT_EQ(all[1].name, "legacy");
  EXPECT_EQ(all[1].pcs, std::vector<std::string>{"PC-B"});

  // The flag narrows the listing: legacy, present in the full one above, is missing here.
  std::vector<core::ServerProject> app = projects(true);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].name, "alpha");

  // The reply's members come in protocol order, the change counter (a later addition) last.
  auto raw = call("/projects?app_only=true");
  ASSERT_TRUE(raw);
  std::vector<std::string> keys;
  // This relies on core::Json keeping members in the order they arrived. A type that sorts its
  // keys would yield claude_files first and fail whatever the server sent.
  for (auto& [key, value] : (*raw)["projects"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "total_size", "last_modified", "pcs",
                                            "project_files", "claude_files", "generation"}));
}

// Files are stored in both categories first, so a delete that cleared just one of them would be
// noticed, and a second project shows that the delete stays within its name.
TEST_F(ServerTest, DeleteRemovesTheProjectWithEveryFileAndSaysWhenThereWasNone) {
  ASSERT_TRUE(core::counts_as_set(push("gone", core::CATEGORY_PROJECT_FILES, {{"a", "1"}}), "ok"));
  ASSERT_TRUE(core::counts_as_set(push("gone", core::CATEGORY_CLAUDE_DATA, {{"b", "2"}}), "ok"));
  ASSERT_TRUE(core::counts_as_set(push("kept", core::CATEGORY_PROJECT_FILES, {{"c", "3"}}), "ok"));

  auto deleted = call("/project/delete", core::Json{{"project", "gone"}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)["ok"], true);
  std::vector<core::ServerProject> left = projects();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "kept");
  EXPECT_TRUE(pull_all("gone", core::CATEGORY_CLAUDE_DATA).empty());

  // Deleting what is already gone still yields a reply. The outcome is in its ok member, so a
  // caller has to read that and not merely test whether the request went through.
  auto again = call("/project/delete", core::Json{{"project", "gone"}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["ok"], false);
  EXPECT_TRUE((*again)["error"].is_string());

  // The name can be used afresh: no file and no PC of the old project comes back.
  ASSERT_TRUE(core::counts_as_set(
      push("gone", core::CATEGORY_PROJECT_FILES, {{"n", "new"}}, "PC-Z"), "ok"));
  // The exact comparison would expose file a of the deleted project if its content had only been
  // hidden and came back with the name.
  EXPECT_EQ(pull_all("gone", core::CATEGORY_PROJECT_FILES, "PC-Z"), (Files{{"n", "new"}}));
  EXPECT_EQ(projects()[0].pcs, std::vector<std::string>{"PC-Z"});
}

TEST_F(ServerTest, RegisterRecordsThePcAndInfoAnswersRunning) {
  // Taken before the request and compared with a clock reading after it, which brackets
  // first_seen. The clock counts whole seconds, so both bounds allow equality.
  std::int64_t before = std::time(nullptr);
  auto reply = call("/register", core::Json{{"pc_name", "PC-\u00c8"}, {"hostname", "desk-1"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  // Looks straight into the server's store, because the reply to /register is checked for nothing
  // beyond ok.
  auto first = server_->store().registered_pc("PC-\u00c8");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hostname, "desk-1");
  EXPECT_GE(first->first_seen, before);
  EXPECT_LE(first->first_seen, std::time(nullptr));

  // Registering a known name again updates the hostname but keeps the original first_seen.
  ASSERT_TRUE(call("/register", core::Json{{"pc_name", "PC-\u00c8"}, {"hostname", "desk-2"}}));
  auto second = server_->store().registered_pc("PC-\u00c8");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->hostname, "desk-2");
  EXPECT_EQ(second->first_seen, first->first_seen);
  EXPECT_FALSE(server_->store().registered_pc("PC-other"));

  auto info = call("/info");
  ASSERT_TRUE(info);
  // The classic members as they were; `blocks` and `push_frames` beside them are what a newer
  // client may ask.
  EXPECT_EQ((*info)["push_frames"], core::Json::parse(R"({"max_files": 1000})"));
  // Works on a copy with the two newer members removed. What is left is compared as a whole, so a
  // further member or a changed version has to be entered here as well.
  core::Json classic = *info;
  classic.erase("blocks");
  classic.erase("push_frames");
  EXPECT_EQ(classic, core::Json::parse(R"({"status": "running", "version": "2.2.0"})"));
}

TEST_F(ServerTest, ABadBatchIsRefusedWholeWithAClearErrorAndStoresNothing) {
  // The content decodes to the two bytes "ok"; the "eA==" used further down decodes to "x".
  const std::string good_file = R"({"path": "ok.txt", "content_b64": "b2s="})";
  // Pastes its arguments in as raw JSON, so callers supply their own quotes. That is what allows
  // wrong types, such as the number 42 for a project or an object in place of the file list.
  auto batch = [](const std::string& project, const std::string& category,
                  const std::string& files) {
    return R"({"project": )" + project + R"(, "pc_name": "PC-A", "category": )" + category +
           R"(, "files": )" + files + R"(, "source": "app"})";
  };
  // The valid file comes first and the doubtful path second. A server that stored files while
  // still checking the batch would leave ok.txt behind, and the empty listing at the end would
  // fail.
  auto with_path = [&](const std::string& path) {
    return batch(R"("p")", R"("project-files")",
                 "[" + good_file + R"(, {"path": )" + path + R"(, "content_b64": "eA=="}])");
  };
  std::string fifty_one = "[";
  // One file more than the 50 taken in a single push by
  // TheLargestLegalBatchIsTakenAndABodyOverTheCapGets413. The contents are empty and the paths
  // valid and distinct, so the count is the sole fault.
  for (int i = 0; i < 51; ++i) {
    fifty_one += (i ? ", " : "") + std::string(R"({"path": "f)") + std::to_string(i) +
                 R"(", "content_b64": ""})";
  }
  fifty_one += "]";
  const std::vector<std::string> bad = {
      "{not json",
      "[1, 2]",
      batch(R"("")", R"("project-files")", "[" + good_file + "]"),
      batch(R"("a/b")", R"("project-files")", "[" + good_file + "]"),
      batch(R"("..")", R"("project-files")", "[" + good_file + "]"),
      batch("42", R"("project-files")", "[" + good_file + "]"),
      batch(R"("p")", R"("documents")", "[" + good_file + "]"),
      batch(R"("p")", R"("project-files")", "[]"),
      batch(R"("p")", R"("project-files")", fifty_one),
      batch(R"("p")", R"("project-files")", R"({"path": "x"})"),
      batch(R"("p")", R"("project-files")", "[" + good_file + R"(, "x"])"),
      with_path(R"("")"),
      with_path(R"("/etc/x")"),
      with_path(R"("C:/x")"),
      with_path(R"("a//b")"),
      with_path(R"("../outside.txt")"),
      with_path(R"("a/./b")"),
      with_path(R"("a\\..\\b")"),
      with_path(R"("ok.txt")"),  // twice in one batch
      with_path("7"),
      batch(R"("p")", R"("project-files")",
            "[" + good_file + R"(, {"path": "y", "content_b64": "not base64!"}])"),
      batch(R"("p")", R"("project-files")",
            "[" + good_file + R"(, {"path": "y", "content_b64": "abc"}])"),
      batch(R"("p")", R"("project-files")", "[" + good_file + R"(, {"path": "y"}])"),
  };
  // Sent raw, since a body such as "{not json" cannot be built as a core::Json. The key is the
  // right one, so the refusal comes from the body and not from the access check.
  for (const std::string& body : bad) {
    SCOPED_TRACE(body.substr(0, 160));
    RawReply reply = raw_request(server_->base_url(), "POST", "/push", body, TEST_KEY);
    EXPECT_EQ(reply.status, 400);
    ASSERT_TRUE(reply.json.is_object());
    EXPECT_EQ(reply.json["ok"], false);
    EXPECT_FALSE(reply.json.value("error", std::string()).empty());
  }
  // Through the client a refusal is a failed request that names the server's reason, and the
  // listing shows nothing stored.
  core::ApiResult refused =
      core::api_call(*cfg_, "/push", core::Json::parse(with_path(R"("../x")")));
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.failure, core::ApiFailure::refused);
  EXPECT_EQ(refused.status, 400);
  EXPECT_FALSE(refused.reason.empty());
  // Covers the whole loop as well: had one of the refused bodies stored anything, a project would
  // be listed by now.
  EXPECT_TRUE(projects().empty());
  // The same batch without its bad file is fine.
  EXPECT_EQ(raw_request(server_->base_url(), "POST", "/push",
                        batch(R"("p")", R"("project-files")", "[" + good_file + "]"), TEST_KEY)
                .json["saved"],
            1);
}

TEST_F(ServerTest, BadPullsAndOtherRequestsGetA4xxJsonError) {
  struct Case {
    std::string method, path, body;
    int status;
  };
  // An offset has to be a non-negative integer: the text "3" and the number 1.5 are refused, not
  // converted. An unknown path gives 404, while a known path with the wrong method gives 405.
  const std::vector<Case> cases = {
      {"POST", "/pull", R"({"project": "p", "category": "project-files", "offset": -1})", 400},
      {"POST", "/pull", R"({"project": "p", "category": "project-files", "offset": "3"})", 400},
      {"POST", "/pull", R"({"project": "p", "category": "project-files", "offset": 1.5})", 400},
      {"POST", "/pull", R"({"project": "p/q", "category": "project-files", "offset": 0})", 400},
      {"POST", "/pull", R"({"project": "p", "category": "other", "offset": 0})", 400},
      {"POST", "/register", R"({"hostname": "h"})", 400},
      {"POST", "/register", R"({"pc_name": ["PC"], "hostname": "h"})", 400},
      {"POST", "/project/delete", R"({"project": null})", 400},
      {"POST", "/project/delete", "", 400},
      {"GET", "/no/such/endpoint", "", 404},
      {"GET", "/push", "", 405},
      {"POST", "/info", "{}", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    // The key must be right here. Without it the answer would be 401 even for an unknown path, as
    // the /nope case of the key test shows.
    RawReply reply = raw_request(server_->base_url(), c.method, c.path, c.body, TEST_KEY);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_TRUE(reply.json.is_object()) << reply.body;
    EXPECT_EQ(reply.json["ok"], false);
    EXPECT_TRUE(reply.json["error"].is_string());
  }
}

TEST_F(ServerTest, TheLargestLegalBatchIsTakenAndABodyOverTheCapGets413) {
  // 49 files just under 5 MiB together, then one file of 50 MiB: the most a client sends.
  Files files;
  // Integer division gives 106997 bytes a file, so the 49 files hold 5242853 bytes together, 27
  // short of 5 MiB.
  const std::size_t small = (5242880 - 1) / 49;
  for (int i = 0; i < 49; ++i) {
    files.emplace_back(std::string(40, 'd') + "/\u00e8\u00e8\u00e8-" + std::to_string(i),
                       std::string(small, static_cast<char>('a' + i % 26)));
  }
  files.emplace_back("last.bin", std::string(52428800, '\x01'));
  core::Json reply = push("max", core::CATEGORY_PROJECT_FILES, files);
  EXPECT_EQ(reply["saved"], 50);
  // The listing counts decoded content: 5242853 + 52428800 = 57671653 bytes, without the growth
  // from base64.
  EXPECT_EQ(projects()[0].total_size, static_cast<std::int64_t>(49 * small + 52428800));

  // Refused from its head alone: the answer comes before any of the body is sent.
  RawConnection over(server_->port());
  // Announces one byte more than the cap, ends the head with the blank line and sends nothing
  // further. A server that waited for the body before judging its size would not answer this.
  ASSERT_TRUE(over.send("POST /push HTTP/1.1\r\nHost: x\r\nX-Sync-Key: " + std::string(TEST_KEY) +
                        "\r\nContent-Length: " + std::to_string(DEFAULT_MAX_BODY_BYTES + 1) +
                        "\r\n\r\n"));
  std::string refused = over.read_all(std::chrono::seconds(20));
  EXPECT_EQ(status_of(refused), 413) << refused;
  EXPECT_NE(refused.find("\"ok\": false"), std::string::npos) << refused;
}

TEST_F(ServerTest, ARequestWithoutTheRightKeyGets401AndChangesNothing) {
  // More refusals than an address may have before it is held back.
  options_.key_attempts = 0;
  // The changed option needs a restart. Four bad keys on four endpoints make sixteen refusals from
  // one address, and the client calls below add more; a limit on attempts would change the answers
  // midway.
  restart();
  const std::string body =
      R"({"project": "p", "pc_name": "A", "category": "project-files", "files": [{"path": "a", "content_b64": ""}], "source": "app"})";
  // No key, an empty one, a different one, and the right one with a character appended, so
  // matching just the beginning of the key is not enough.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("test-key-012345678"),
        std::optional<std::string>(std::string(TEST_KEY) + "9")}) {
    // /nope does not exist and still gets 401, not 404: the key is checked before the path, so a
    // caller without one cannot find out which endpoints there are.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/push"}, {"GET", "/projects"}, {"GET", "/info"}, {"GET", "/nope"}}) {
      SCOPED_TRACE(method + " " + path + " key=" + key.value_or("(none)"));
      RawReply reply = raw_request(server_->base_url(), method, path, body, key);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.json["ok"], false);
    }
  }
  auto wrong = client_config(server_->base_url(), "wrong", dir_.path() / "wrong");
  core::ApiResult refused = core::api_call(*wrong, "/push", core::Json::parse(body));
  EXPECT_FALSE(refused);
  // A key refusal has its own failure value, apart from the general refused that a bad batch
  // gives, so the client can tell the two apart.
  EXPECT_EQ(refused.failure, core::ApiFailure::key_refused);
  EXPECT_EQ(refused.reason, "missing or wrong access key");
  EXPECT_FALSE(core::api_call(*wrong, "/info", core::Json::object(), std::nullopt, 0, 30));
  EXPECT_TRUE(projects().empty());
  // Every configured key is accepted.
  auto other = client_config(server_->base_url(), "other-key", dir_.path() / "other");
  EXPECT_TRUE(core::api_call(*other, "/info", core::Json::object(), std::nullopt, 0, 30));
}

TEST_F(ServerTest, ManyClientsPushingAndPullingOneProjectAtOnceLoseNothing) {
  // 8 pushers with 6 batches of 10 files make 480 files in the end.
  constexpr int PUSHERS = 8, BATCHES = 6, FILES = 10;
  std::atomic<int> failures{0};
  std::atomic<bool> pushing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < PUSHERS; ++t) {
    // t is captured by value because the loop variable changes while the thread runs. The rest is
    // captured by reference, which holds because the threads are joined before these locals go
    // away.
    threads.emplace_back([&, t] {
      auto cfg =
          client_config(server_->base_url(), TEST_KEY, dir_.path() / ("pc" + std::to_string(t)));
      for (int b = 0; b < BATCHES; ++b) {
        core::PushRequest request{
            "shared", "PC-" + std::to_string(t), core::CATEGORY_CLAUDE_DATA, {}, "app"};
        for (int f = 0; f < FILES; ++f) {
          // Built from thread, batch and file number, so no two pushes share a path and none of
          // the 480 files may replace another.
          std::string path =
              "t" + std::to_string(t) + "/b" + std::to_string(b) + "/f" + std::to_string(f);
          // The content starts with its own path, so a file stored under the wrong name is
          // detected after the pull.
          request.files.push_back({path, core::base64_encode(path + std::string(20000, '.'))});
        }
        auto reply = core::api_call(*cfg, "/push", core::to_json(request), std::nullopt, 0, 60);
        // Threads only count failures; the main thread checks the total after the joins. The test
        // of reply comes first, since a failed call has no members to read.
        if (!reply || (*reply)["saved"] != FILES) ++failures;
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      auto cfg = client_config(server_->base_url(), TEST_KEY,
                               dir_.path() / ("reader" + std::to_string(r)));
      while (pushing) {
        auto page = core::api_call(
            *cfg, "/pull",
            core::to_json(core::PullRequest{"shared", "PC-R", core::CATEGORY_CLAUDE_DATA, 0}),
            std::nullopt, 0, 60);
        auto list = core::api_call(*cfg, "/projects", core::Json::object(), std::nullopt, 0, 60);
        if (!page || !list) ++failures;
      }
    });
  }
  // The order matters: pushers first, then the flag, then the readers. Readers loop until the flag
  // is cleared, so joining them before that would never return.
  for (int t = 0; t < PUSHERS; ++t) threads[t].join();
  pushing = false;
  for (std::size_t t = PUSHERS; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(failures, 0);
  Files pulled = pull_all("shared", core::CATEGORY_CLAUDE_DATA);
  ASSERT_EQ(pulled.size(), static_cast<std::size_t>(PUSHERS * BATCHES * FILES));
  for (const auto& [path, content] : pulled) EXPECT_EQ(content, path + std::string(20000, '.'));
  std::vector<core::ServerProject> list = projects();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].claude_files, PUSHERS * BATCHES * FILES);
  for (int t = 0; t < PUSHERS; ++t) {
    // Which pusher gets in first varies from run to run, so the names are searched for and not
    // compared as an ordered list.
    EXPECT_NE(std::find(list[0].pcs.begin(), list[0].pcs.end(), "PC-" + std::to_string(t)),
              list[0].pcs.end());
  }
}

TEST(RequestChecks, PathsAndProjectNames) {
  // Dots are a problem only when a whole segment is "." or "..": "a..b" and "x/..." pass, while
  // "./a" and "a/../b" below do not.
  for (const char* clean :
       {"a", "a/b/c.txt", "\u00e8/\u00e8.md", ".hidden/x", "a..b", "x/...", "a b/c"}) {
    // The function returns a problem, so a false result means the path is acceptable.
    EXPECT_FALSE(core::relative_path_problem(clean)) << clean;
  }
  for (const char* dirty : {"", "/a", "\\a", "C:/x", "c:x", "a//b", "a/", "./a", "a/../b", "..",
                            "a\\..\\b", "a\\\\b", "a\nb"}) {
    EXPECT_TRUE(core::relative_path_problem(dirty)) << dirty;
  }
  EXPECT_TRUE(core::relative_path_problem(std::string(4097, 'a')));
  // One name as long as Linux holds, and one byte more; text that is not UTF-8.
  EXPECT_FALSE(core::relative_path_problem("d/" + std::string(255, 'n')));
  // The limit applies to segments in the middle of a path too, not just to the last one.
  EXPECT_TRUE(core::relative_path_problem("d/" + std::string(256, 'n') + "/x"));
  EXPECT_TRUE(core::relative_path_problem("bad\xff.txt"));
  EXPECT_TRUE(core::project_name_problem("bad\xc3"));
  for (const char* name : {"shop", "caff\u00e8", "my project", "a.b", "...x"}) {
    EXPECT_FALSE(core::project_name_problem(name)) << name;
  }
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "a\tb"}) {
    EXPECT_TRUE(core::project_name_problem(name)) << name;
  }
  // The length of a folder name as Windows counts it: 255 UTF-16 units, whatever the bytes.
  auto repeated = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  EXPECT_FALSE(core::project_name_problem(repeated("\u6f22", 255)));  // 765 bytes of UTF-8
  EXPECT_FALSE(core::project_name_problem(repeated("a", 255)));
  // This character lies outside the basic plane and takes two UTF-16 units: 127 of them make 254
  // and fit, while 128 make 256 and do not.
  EXPECT_FALSE(core::project_name_problem(repeated("\U0001F600", 127)));
  EXPECT_TRUE(core::project_name_problem(repeated("a", 256)));
  EXPECT_TRUE(core::project_name_problem(repeated("\u6f22", 256)));
  EXPECT_TRUE(core::project_name_problem(repeated("\U0001F600", 128)));  // 256 units
}

}  // namespace
}  // namespace tavorin::server::testing
