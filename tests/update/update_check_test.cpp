// The version comparison, the request to the update service and the texts of an offer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/json_text.h"
#include "test_fixtures.h"
#include "update/update.h"

namespace tavorin::update {
namespace {

using test::CapturedLog;
using test::LoopbackServer;
using test::TempDir;

TEST(UpdateVersion, ComparesPartByPartWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"2.10", "2.9", 1},
      {"2.2", "2.2.0", 0},
      {"2.02.0", "2.2.0", 0},
      {"2.2.0.1", "2.2.0", 1},
      {"2.1.9", "2.2.0", -1},
      {"3", "2.99.99", 1},
      {"0.0.0", "2.2.0", -1},
      {"2.2.0", "2.2.0.0", 0},
      {"10.0", "9.99", 1},
      // Parts longer than any machine integer still compare by value.
      {"2.100000000000000000000001", "2.100000000000000000000000", 1},
      {"1.99999999999999999999", "2", -1},
  };
  for (const Case& c : cases) {
    int d = _version_compare(c.a, c.b);
    EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.a << " vs " << c.b;
    int back = _version_compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(_version_compare("2.5", "2.2"), 3);  // the difference at the first unequal part
}

TEST(UpdateVersion, FailsOnPartsThatAreNotWholeNumbers) {
  for (const char* bad :
       {"2.3.0-beta", "v2.3.0", "", "2..3", "2.3.", ".2", "2. 3", "-1.0", "+2", "2.3a", "٣.0"}) {
    EXPECT_THROW(_version_compare(bad, "2.2.0"), std::invalid_argument) << bad;
    EXPECT_THROW(_version_compare("2.2.0", bad), std::invalid_argument) << bad;
  }
}

// An update service on loopback that answers /update/check with `body` and remembers the
// request it saw.
struct CheckService {
  LoopbackServer server;
  std::string body;
  int status = 200;
  int requests = 0;
  httplib::Headers seen_headers;

  CheckService() {
    server.routes().Get("/update/check",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          ++requests;
                          seen_headers = req.headers;
                          res.status = status;
                          res.set_content(body, "application/json");
                        });
  }
};

class UpdateCheck : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog log{dir.path() / "app.log"};
  CheckService service;

  std::optional<UpdateInfo> check_with(const core::Json& reply) {
    service.body = reply.dump();
    return check_for_update(service.server.url());
  }
};

TEST_F(UpdateCheck, OffersOnlyNewerVersions) {
  const std::string url = service.server.url() + "/releases/t.exe";
  for (const char* v : {"2.2.1", "2.3", "2.10.0", "2.2.0.1", "3"}) {
    auto info = check_with({{"version", v}, {"url", url}});
    ASSERT_TRUE(info) << v;
    EXPECT_EQ(info->version, v);
    EXPECT_EQ(info->url, url);
  }
  for (const char* v : {"2.2.0", "2.2", "2.1.9", "02.2.0", "2.3.0-beta", "v2.3.0"})
    EXPECT_FALSE(check_with({{"version", v}, {"url", url}})) << v;
  EXPECT_EQ(service.requests, 11);
  // Finding, not finding and failing to read a version are all silent here.
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(UpdateCheck, FillsAbsentMembersAndIgnoresOthers) {
  EXPECT_FALSE(check_with({{"url", "https://dl.example.org/t.exe"}, {"changelog", "x"}}));

  auto info = check_with({{"version", "2.3.0"}, {"size", 123}, {"sha256", "ab"}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, service.server.url() + "/update/download");
  EXPECT_EQ(info->changelog, "");

  info =
      check_with({{"version", "2.3.0"}, {"url", nullptr}, {"changelog", "- faster sync\n- fix"}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, service.server.url() + "/update/download");
  EXPECT_EQ(info->changelog, "- faster sync\n- fix");
}

TEST_F(UpdateCheck, SendsOnlyTheUserAgent) {
  ASSERT_TRUE(check_with({{"version", "9"}}));
  EXPECT_EQ(service.seen_headers.find("User-Agent")->second, "Tavorin/2.2.0");
  EXPECT_EQ(service.seen_headers.count("X-Sync-Key"), 0u);
}

TEST_F(UpdateCheck, AnyFailureMeansNoUpdateAndNoLogLine) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {500, R"({"version": "9.0"})"},
      {404, R"({"version": "9.0"})"},
      {200, "<html>not json</html>"},
      {200, R"(["9.0"])"},
      {200, R"("9.0")"},
      {200, R"({"version": 9})"},
      {200, R"({"version": "9.0", "url": 5})"},
      {200, R"({"version": "9.0", "changelog": ["a"]})"},
      {200, ""},
  };
  for (const Case& c : cases) {
    service.status = c.status;
    service.body = c.body;
    EXPECT_FALSE(check_for_update(service.server.url())) << c.status << " " << c.body;
  }
  EXPECT_EQ(service.requests, static_cast<int>(std::size(cases)));

  // Nothing listens on the port of a stopped server.
  std::string closed;
  {
    LoopbackServer gone;
    closed = gone.url();
  }
  EXPECT_FALSE(check_for_update(closed));
  EXPECT_TRUE(log.messages().empty());
}

// What replaces the program is heard from the configured service only: a redirect to another
// host, or a download address on one, is no offer.
TEST_F(UpdateCheck, StaysOnTheUpdateServicesOrigin) {
  service.body = R"({"version": "2.4.0"})";
  LoopbackServer front;
  front.routes().Get("/update/check", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(service.server.url() + "/update/check");
  });
  EXPECT_FALSE(check_for_update(front.url() + "/"));
  EXPECT_EQ(service.requests, 0);

  const std::string own = service.server.url();
  for (const core::Json& reply :
       {core::Json{{"version", "2.4.0"}, {"url", "https://dl.example.org/t.exe"}},
        core::Json{{"version", "2.4.0"}, {"url", front.url() + "/update/download"}},
        core::Json{{"version", "2.4.0"}, {"cli_url", "http://127.0.0.1:1/cli.exe"}}}) {
    EXPECT_FALSE(check_with(reply)) << reply.dump();
  }
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages()[0],
            "Update 2.4.0 refused: its download address is not on the update "
            "service " +
                own);

  auto info = check_with({{"version", "2.4.0"}, {"cli_url", own + "/update/download?file=cli"}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, own + "/update/download");
  EXPECT_EQ(info->cli_url, own + "/update/download?file=cli");
}

TEST_F(UpdateCheck, NoServiceConfiguredMeansNoRequest) {
  EXPECT_FALSE(check_for_update(""));
  EXPECT_EQ(update_check_url("https://u.example.org//"), "https://u.example.org/update/check");
  EXPECT_EQ(update_download_url("https://u.example.org"), "https://u.example.org/update/download");
}

}  // namespace
}  // namespace tavorin::update
