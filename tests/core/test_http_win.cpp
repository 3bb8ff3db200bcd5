// The Windows HTTP client (WinINet) against a real loopback server of the host
// (tests/core/http_test_server, whose address scripts/test-windows passes in
// TAVORIN_HOST_HTTP_SERVER): what goes out, what comes back, redirects, time-outs and streaming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "core/api.h"
#include "core/constants.h"
#include "core/http.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::core {
namespace {

// Sends requests through the Windows client to a loopback server and judges them by what that
// server echoes or how it misbehaves. The server's address comes from the environment, request()
// builds a common GET or POST on it, and each test then changes the body, time-out, deadline or
// size limit it is about. Failures arrive as exceptions: error_of() turns an HttpError into its
// text, while the tests of bounds catch HttpBoundError to see which limit ended the exchange. The
// last test goes one layer up, through api_call and a Config.
std::string server() {
  const char* url = std::getenv("TAVORIN_HOST_HTTP_SERVER");
  if (!url || !*url)
    throw std::runtime_error("TAVORIN_HOST_HTTP_SERVER is not set (run scripts/test-windows)");
  return url;
}

// The body stays unset unless a test fills it in, which is how a GET goes out with none.
HttpRequest request(const std::string& path, const std::string& method = "GET") {
  HttpRequest r;
  r.method = method;
  r.url = server() + path;
  r.headers = {{"X-Sync-Key", "secret-key"},
               {"Content-Type", "application/json"},
               {"User-Agent", std::string(USER_AGENT)}};
  r.timeout = std::chrono::milliseconds(5000);
  return r;
}

// Success gives an empty text, so a test that expects an error message fails when the request goes
// through. Exceptions of other types pass on to the test.
std::string error_of(const HttpRequest& r) {
  try {
    http_send(r);
  } catch (const HttpError& e) {
    return e.what();
  }
  return "";
}

TEST(WinHttp, SendsTheHeadersAndTheExactBody) {
  HttpRequest post = request("/echo", "POST");
  // The length is given because the text holds a NUL: 25 characters of JSON, a line feed, the NUL
  // and "tail" make 31. Without it the string would stop at 26.
  post.body = std::string("{\"project\": \"caff\\u00e8\"}\n\0tail", 31);
  const Json reply = parse_json(http_send(post).body);
  EXPECT_EQ(reply["method"], "POST");
  EXPECT_EQ(reply["body"], *post.body);
  EXPECT_EQ(reply["X-Sync-Key"], "secret-key");
  EXPECT_EQ(reply["Content-Type"], "application/json");
  EXPECT_EQ(reply["User-Agent"], USER_AGENT);
  EXPECT_EQ(reply["Accept-Encoding"], "");

  const Json get = parse_json(http_send(request("/echo")).body);
  EXPECT_EQ(get["method"], "GET");
  // Tells a request without a body from one whose body is empty.
  EXPECT_EQ(get["has_body"], false);
}

// The process's one session keeps the connection between requests: a sync's requests, GETs
// and POSTs alike, reach the server over one socket rather than one each.
TEST(WinHttp, RequestsShareOneKeptConnection) {
  std::vector<int> ports;
  for (int i = 0; i < 4; ++i) {
    HttpRequest r = request("/echo", i % 2 ? "POST" : "GET");
    // The order is GET, POST, GET, POST, so the connection has to outlive a large upload as well
    // as a plain request.
    if (i % 2) r.body = std::string(100000, 'b');
    ports.push_back(parse_json(http_send(r).body)["remote_port"].get<int>());
  }
  // The server reports the client's port, so equal ports mean the same socket.
  for (int port : ports) EXPECT_EQ(port, ports[0]);
}

TEST(WinHttp, ErrorStatusesFailWithTheStatus) {
  for (const char* status : {"401", "404", "500"})
    EXPECT_EQ(error_of(request(std::string("/status/") + status)), std::string("HTTP ") + status);
}

TEST(WinHttp, RedirectsAreFollowedOnlyOnTheSameServer) {
  struct Case {
    const char* path;
    const char* method;
    const char* arrives_as;  // "" when the redirect must be refused
    bool body_kept;
  };
  // /found turns a POST into a GET and drops its body, while /temporary keeps both. Another host
  // or scheme is refused, for a GET as for a POST, so the key is not sent there.
  const Case cases[] = {
      {"/found", "GET", "GET", false},      {"/found", "POST", "GET", false},
      {"/temporary", "POST", "POST", true}, {"/absolute", "GET", "GET", false},
      {"/other-host", "GET", "", false},    {"/other-host", "POST", "", false},
      {"/other-scheme", "GET", "", false},
  };
  for (const Case& c : cases) {
    HttpRequest r = request(c.path, c.method);
    if (std::string(c.method) == "POST") r.body = "{\"a\": 1}";
    if (!*c.arrives_as) {
      EXPECT_NE(error_of(r).find("refused a redirect"), std::string::npos) << c.path;
      continue;
    }
    const Json reply = parse_json(http_send(r).body);
    EXPECT_EQ(reply["method"], c.arrives_as) << c.path << " " << c.method;
    EXPECT_EQ(reply["path"], "/echo") << c.path;
    EXPECT_EQ(reply["body"], c.body_kept ? "{\"a\": 1}" : "") << c.path;
    // The key has to be sent again on the request that follows the redirect.
    EXPECT_EQ(reply["X-Sync-Key"], "secret-key") << c.path;
  }
  EXPECT_EQ(error_of(request("/loop")), "too many redirects");
}

TEST(WinHttp, TimeOutBoundsEachWaitNotTheWholeTransfer) {
  HttpRequest stall = request("/stall");
  stall.timeout = std::chrono::milliseconds(1000);
  // The streamed message is evaluated only when the check fails, so the second stalled request is
  // normally not sent.
  EXPECT_NE(error_of(stall).find("timed out"), std::string::npos) << error_of(stall);

  // The whole drip lasts longer than the one-second time-out, but each wait for its next piece is
  // shorter, so the reply must arrive complete.
  HttpRequest drip = request("/drip");
  drip.timeout = std::chrono::milliseconds(1000);
  EXPECT_EQ(http_send(drip).body, "[1,2,3,4]");
}

TEST(WinHttp, ARepliesSizeAndTheWholeExchangeAreBounded) {
  // A body that keeps coming, and a head that is late but within the time-out: both end at
  // the deadline, not when the drip's 2.4 s or the late head's 3 s are over.
  struct Case {
    const char* path;
    int timeout_ms;
  };
  // The time-outs are long enough for each single wait, so only the deadline of one second can end
  // these exchanges.
  for (const Case& c : {Case{"/drip", 1000}, Case{"/late", 5000}}) {
    HttpRequest r = request(c.path);
    r.timeout = std::chrono::milliseconds(c.timeout_ms);
    r.deadline = std::chrono::milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    try {
      http_send(r);
      ADD_FAILURE() << c.path << " was taken";
    } catch (const HttpBoundError& e) {
      EXPECT_EQ(e.bound, HttpBoundError::Bound::deadline) << c.path;
    }
    // 2200 ms leaves slack above the deadline and still lies below the 2.4 s of the drip, so a
    // client that waits for the end fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2200)) << c.path;
  }

  HttpRequest big = request("/bytes/3000000");
  big.max_body = 2000000;
  try {
    http_send(big);
    ADD_FAILURE() << "the reply was taken whole";
  } catch (const HttpBoundError& e) {
    EXPECT_EQ(e.bound, HttpBoundError::Bound::size);
    EXPECT_EQ(e.limit, 2000000);
  }
  // A body of exactly the limit is accepted: the bound is inclusive.
  big.max_body = 3000000;
  EXPECT_EQ(http_send(big).body.size(), 3000000u);
}

TEST(WinHttp, DownloadStreamsEveryByteAndTheSinkCanStopIt) {
  // The 7 extra bytes make the length no multiple of a usual buffer size, so the last piece is a
  // short one.
  const std::size_t n = 20 * 1024 * 1024 + 7;
  std::size_t got = 0, wrong = 0;
  http_download(request("/bytes/" + std::to_string(n)), [&](const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i, ++got)
      if (data[i] != static_cast<char>((got * 7 + got / 251) & 0xff)) ++wrong;
    return true;
  });
  EXPECT_EQ(got, n);
  EXPECT_EQ(wrong, 0u);

  // A sink that returns false ends the download with an exception, so a stopped transfer cannot
  // pass for a finished one.
  EXPECT_THROW(
      http_download(request("/bytes/100000"), [](const char*, std::size_t) { return false; }),
      HttpError);
}

TEST(WinHttp, ApiCallGetsTheReplyAndSurvivesAClosedPort) {
  const test::TempDir dir;
  Json d = Json::object();
  d["server"] = server();
  d["api_key"] = "secret-key";
  d["pc_name"] = "PC-WIN";
  Config cfg(SettingsFiles::in(dir.path()), std::move(d), nullptr);
  auto reply = api_call(cfg, "/echo", Json{{"pc_name", "PC-WIN"}}, std::nullopt, 0);
  ASSERT_TRUE(reply);
  // The blank after the colon shows the project's own compact writer at work; the library's dump()
  // would leave it out.
  EXPECT_EQ((*reply)["body"], "{\"pc_name\": \"PC-WIN\"}");

  // Port 1 on loopback: nothing listens there.
  cfg.change([](Json& d) { d["server"] = "http://127.0.0.1:1"; });
  // A refused connection comes back as an empty result, not as an exception.
  EXPECT_FALSE(api_call(cfg, "/info", Json::object(), std::nullopt, 0, 5));
}

}  // namespace
}  // namespace tavorin::core
