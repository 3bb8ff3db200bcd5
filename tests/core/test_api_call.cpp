// api_call against loopback servers under the test's control.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "../support/fast_pauses.h"
#include "../support/loopback_server.h"
#include "core/api.h"
#include "core/atomic_file.h"
#include "core/body_coding.h"
#include "core/http.h"
#include "core/log.h"
#include "core/pause.h"

namespace tavorin::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::LoopbackServer;
using Seen = LoopbackServer::Seen;

// Gives each test a folder and a log of its own. The log is evidence beside the server's record: a
// failed attempt writes one line, so the tests count lines to count attempts. The folder's name
// joins the process id and the test's name, which keeps test processes that run at the same time
// apart.
class ApiCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavorin-api-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a folder left by an earlier run that was killed may have this
    // very name; its old log lines would spoil the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log::open(dir_ / "app.log");
  }
  void TearDown() override {
    // The CA bundle is set through a free function and not in the fixture, so a test that sets one
    // would otherwise leave it in force for the next test.
    set_http_ca_bundle_for_tests("");
    fs::remove_all(dir_);
  }
  // Builds the configuration from a Json in memory. A test may call it several times, for several
  // servers: the configurations then share the folder and the key and differ in the server alone.
  Config config_for(const std::string& server) {
    Json d = Json::object();
    d["server"] = server;
    d["api_key"] = "ab_secret_key_0123456789abcdef012345";
    d["pc_name"] = "PC-x";
    return Config(SettingsFiles::in(dir_), std::move(d), nullptr);
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "app.log");
    // Drops the first nine characters of each line, so that tests compare the message alone, from
    // "API error" on. A line shorter than that would make substr throw.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(9));
    return out;
  }
  fs::path dir_;
};

TEST_F(ApiCallTest, PostCarriesHeadersAndTheExactBody) {
  LoopbackServer server;
  server.routes().Post("/register", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok": true, "n": [1]})", "application/json");
  });
  Config cfg = config_for(server.url());
  Json data = Json::object();
  data["pc_name"] = "PC-citt\xC3\xA0";
  data["hostname"] = "host";
  auto reply = api_call(cfg, "/register", data);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["n"], Json::parse("[1]"));

  auto seen = server.seen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The text is compared byte for byte: a space after each colon and comma, non-ASCII escaped, and
  // the keys in the order they were added. Sorted keys would put "hostname" before "pc_name" and
  // fail here.
  EXPECT_EQ(seen[0].body, "{\"pc_name\": \"PC-citt\\u00e0\", \"hostname\": \"host\"}");
  // A missing header gives "<absent>", so a failed comparison shows whether the header was missing
  // or had another value.
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("X-Sync-Key"), "ab_secret_key_0123456789abcdef012345");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("User-Agent"), "Tavorin/2.2.0");
}

TEST_F(ApiCallTest, RequestWithoutDataIsAGetWithoutBody) {
  LoopbackServer server;
  server.routes().Get("/projects", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"projects": []})", "application/json");
  });
  Config cfg = config_for(server.url());
  // With no data argument the call becomes a GET. The query is part of the endpoint text, and the
  // server splits it off: the path it records is "/projects" and app_only arrives as a parameter.
  auto reply = api_call(cfg, "/projects?app_only=true");
  ASSERT_TRUE(reply);
  auto seen = server.seen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/projects");
  EXPECT_EQ(seen[0].query_app_only, "true");
  EXPECT_EQ(seen[0].body, "");
  // An empty body alone would not tell a GET from a request that announces a body of length 0, so
  // the absence of Content-Length is checked too. Content-Type is still sent, body or not.
  EXPECT_EQ(seen[0].headers.count("Content-Length"), 0u);
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
}

// The loopback HTTP server drops headers with empty values, so the request's bytes are read
// from a plain socket here.
TEST_F(ApiCallTest, EmptyAccessKeyStillSendsTheHeader) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, so bind takes a free one. getsockname then writes the
  // chosen port back into addr, and the configuration below needs it from there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string request;
  std::thread peer([&] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // recv may return any part of the request, so the pieces are joined until the blank line that
    // ends the headers. A GET has nothing after it, so reading on would wait for bytes that do not
    // come.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)::send(c, reply.data(), reply.size(), 0);
    ::close(c);
  });
  Config cfg = config_for("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  // The key is emptied through change() after the configuration was built, since config_for puts
  // in a key that is not empty.
  cfg.change([](Json& d) { d["api_key"] = ""; });
  // The peer accepts one connection and then ends, so the call gets 0 retries: a second attempt
  // would find nobody to answer it.
  EXPECT_TRUE(api_call(cfg, "/projects", Json::object(), std::nullopt, 0, 15));
  // The peer's thread fills `request` without a lock, so the thread must have ended before the
  // text is read below.
  peer.join();
  ::close(listener);
  // The line breaks on both sides pin the whole header line: the name and colon with nothing after
  // them, not even a space.
  EXPECT_NE(request.find("\r\nX-Sync-Key:\r\n"), std::string::npos) << request;
}

TEST_F(ApiCallTest, FailingServerGetsThreeAttemptsWithGrowingPauses) {
  LoopbackServer server;
  server.routes().Get("/projects", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error": "boom"})", "application/json");
  });
  Config cfg = config_for(server.url());
  // No retry count is given, so this checks the default: two retries, three attempts in all.
  ApiResult result = api_call(cfg, "/projects?app_only=true");
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, ApiFailure::server_error);
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.reason, "boom");

  auto seen = server.seen(3);
  // Must stop the test when it fails: pause(1) below reads seen[2].
  ASSERT_EQ(seen.size(), 3u);
  // Measures from the arrival of one request to the arrival of the next, so the time an attempt
  // takes is included. The tolerance of half a second covers it and still keeps a 2 s pause apart
  // from a 4 s one.
  auto pause = [&](int i) {
    return std::chrono::duration<double>(seen[i + 1].at - seen[i].at).count();
  };
  EXPECT_NEAR(pause(0), 2.0, 0.5);
  EXPECT_NEAR(pause(1), 4.0, 0.5);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(lines[n - 1], "API error /projects?app_only=true (attempt " + std::to_string(n) +
                                "): HTTP 500: boom");
    // The log may be shown to others, so the access key must not get into an error line.
    EXPECT_EQ(lines[n - 1].find("ab_secret_key"), std::string::npos);
  }
}

// A worker being stopped (the app's end) is not held by a request's retries: the pause after the
// failed attempt ends at the stop and no attempt follows. Without a stop the same call waits its
// pauses out (the test above).
TEST_F(ApiCallTest, AStopDuringTheRetryPauseEndsTheCallWithoutAnotherAttempt) {
  LoopbackServer server;
  std::stop_source stop;
  server.routes().Get("/projects", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"error": "busy"})", "application/json");
  });
  Config cfg = config_for(server.url());
  ApiResult result;
  std::thread worker([&] {
    // The scope is made inside the worker because it is the worker's pauses that the token has to
    // end; the test's own thread only asks for the stop.
    PauseStopScope pauses(stop.get_token());
    // Five retries are allowed, so the single attempt counted below is the work of the stop and
    // not of the retry limit.
    result = api_call(cfg, "/projects", Json::object(), std::nullopt, 5);
  });
  // The stop has to follow the first request. Asked for earlier, it would not test a pause that
  // comes after a failed attempt.
  server.seen(1);
  stop.request_stop();
  // After the join `result` can be read without a lock, as its one writer has ended.
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(server.seen(1).size(), 1u);
  EXPECT_EQ(log_lines().size(), 1u);
}

// What each answer means for the caller and whether a retry could change it: a refusal of the
// key or of the request itself ends the call at once, keeping the server's words.
TEST_F(ApiCallTest, AnswersThatCannotHealEndTheCallAtOnce) {
  test::FastPauses pauses;  // what is counted is the attempts, not their pauses
  LoopbackServer server;
  server.routes().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status == 400) {
      // The doubled backslashes leave \n and \t as JSON escapes, which the client decodes to a
      // line feed and a tab. The reason expected in the table has two spaces in their place, one
      // for each control character, so a server's text cannot break a log line in two.
      res.set_content("{\"ok\": false, \"error\": \"path holds a control character:\\n\\tx\"}",
                      "application/json");
    } else {
      res.set_content(R"({"ok": false, "error": "said )" + std::string(req.matches[1]) + "\"}",
                      "application/json");
    }
  });
  // A refusal that is not JSON, as a proxy may send it. The status still decides that no retry
  // follows, while the reason stays empty because there is no "error" text to take.
  server.routes().Get("/html413", [](const httplib::Request&, httplib::Response& res) {
    res.status = 413;
    res.set_content("<html>Request Entity Too Large</html>", "text/html");
  });
  // A status of 200 with no body is not JSON, so it counts as a server error, is tried again, and
  // keeps 200 as its status.
  server.routes().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/json");
  });
  // Each call below allows one retry, so `attempts` is 1 where the answer ends the call and 2
  // where the retry was used. 408 and 429 are the exceptions among the 4xx answers here: they can
  // pass with time, so they are retried like 503.
  struct Case {
    const char* endpoint;
    size_t attempts;
    ApiFailure failure;
    long status;
    const char* reason;
  };
  const Case cases[] = {
      {"/status/401", 1, ApiFailure::key_refused, 401, "said 401"},
      {"/status/403", 1, ApiFailure::key_refused, 403, "said 403"},
      {"/status/400", 1, ApiFailure::refused, 400, "path holds a control character:  x"},
      {"/status/404", 1, ApiFailure::refused, 404, "said 404"},
      {"/html413", 1, ApiFailure::refused, 413, ""},
      {"/status/408", 2, ApiFailure::server_error, 408, "said 408"},
      {"/status/429", 2, ApiFailure::server_error, 429, "said 429"},
      {"/status/503", 2, ApiFailure::server_error, 503, "said 503"},
      {"/empty", 2, ApiFailure::server_error, 200, ""},
  };
  Config cfg = config_for(server.url());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The cases share one server and one log, so each case counts from what was there before it.
    // With 4 requests seen and 2 attempts expected, for example, the server must reach 6.
    size_t seen_before = server.seen().size();
    size_t lines_before = log_lines().size();
    ApiResult result = api_call(cfg, c.endpoint, Json::object(), std::nullopt, 1, 5);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(server.seen(seen_before + c.attempts).size() - seen_before, c.attempts);
    auto lines = log_lines();
    ASSERT_EQ(lines.size() - lines_before, c.attempts);
    // The last line carries the number of the last attempt, and its text is the very one the
    // caller gets in result.error.
    const std::string logged = "API error " + std::string(c.endpoint) + " (attempt " +
                               std::to_string(c.attempts) + "): " + result.error;
    EXPECT_EQ(lines.back(), logged);
    // A reason that is not empty also closes the full description, as in "HTTP 401: said 401". For
    // the empty ones there is nothing to look for.
    if (*c.reason) {
      EXPECT_TRUE(result.error.ends_with(std::string(": ") + c.reason));
    }
  }
}

TEST_F(ApiCallTest, KeyRefusedIsOneAttemptWithTheServersText) {
  LoopbackServer server;
  server.routes().Post("/push", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"ok": false, "error": "missing or wrong access key"})", "application/json");
  });
  Config cfg = config_for(server.url());
  auto start = Clock::now();
  ApiResult result = api_call(cfg, "/push", Json{{"project", "p"}});
  // Pauses have their real length in this test and the first is about 2 s, so a call that ends
  // within one second cannot have waited for a retry.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "a refused key was retried";
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, ApiFailure::key_refused);
  EXPECT_EQ(result.reason, "missing or wrong access key");
  EXPECT_EQ(server.seen(1).size(), 1u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "API error /push (attempt 1): HTTP 401: missing or wrong access key"});
}

TEST_F(ApiCallTest, NullIsAReplyAndIsNotRetried) {
  LoopbackServer server;
  server.routes().Get("/null", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("null", "application/json");
  });
  Config cfg = config_for(server.url());
  auto reply = api_call(cfg, "/null");
  // Two questions are kept apart: whether there was a reply, which the result itself answers, and
  // what it holds. A JSON null is a value, so a client that took it for "nothing came" would fail
  // here and ask again.
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(server.seen(1).size(), 1u);
}

// A peer that resets every connection as soon as it is made: a transport failure, retried.
TEST_F(ApiCallTest, AResetConnectionIsRetried) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Counted in the peer's thread and read after the join. It goes up once a connection has been
  // reset, so 2 means the first attempt and its one retry both came.
  int accepted = 0;
  std::thread peer([&] {
    for (; accepted < 2; ++accepted) {
      pollfd waiting{listener, POLLIN, 0};
      // The wait ends after 10 s, far longer than the pause before a retry, so that the thread
      // ends and the join returns even if no second attempt is made.
      if (::poll(&waiting, 1, 10000) != 1) return;  // no further attempt came
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      // Lingering switched on with a time of 0 makes close send a reset instead of the normal end
      // of a connection. The client then sees a broken transport and not an empty answer.
      const linger reset{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(c);
    }
  });
  Config cfg = config_for("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ApiResult result = api_call(cfg, "/info", Json::object(), std::nullopt, 1, 15);
  peer.join();
  ::close(listener);
  EXPECT_FALSE(result);
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(result.failure, ApiFailure::unreachable);
  // Status 0 goes with a failure in which no HTTP answer came at all.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(ApiCallTest, InfoWithOneRetryGivesUpAfterTwoAttempts) {
  int port;
  {
    LoopbackServer gone;  // take a free port, then close it
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  Config cfg = config_for("http://127.0.0.1:" + std::to_string(port));
  auto start = Clock::now();
  ApiResult result = api_call(cfg, "/info", Json::object(), std::nullopt, 1, 15);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, ApiFailure::unreachable);
  EXPECT_EQ(result.status, 0);
  // Nothing listens on the port, so the attempts themselves take little time and the total is
  // about the single 2 s pause. Without a retry it would be near 0, with two retries near 6 s.
  EXPECT_NEAR(std::chrono::duration<double>(Clock::now() - start).count(), 2.0, 1.0);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("API error /info (attempt 2): ")) << lines[1];
}

TEST_F(ApiCallTest, NoServerConfiguredFailsWithoutNetwork) {
  Config cfg = config_for("");
  auto start = Clock::now();
  ApiResult result = api_call(cfg, "/info");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "no retry can make a server appear";
  // The default retries apply here, yet one attempt is logged: a request that could not be sent
  // for want of a server is not tried again.
  EXPECT_EQ(result.failure, ApiFailure::not_sent);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "API error /info (attempt 1): no sync server is configured");
}

TEST_F(ApiCallTest, BodyThatCannotBeWrittenFailsTheAttemptsWithoutThrowing) {
  LoopbackServer server;
  Config cfg = config_for(server.url());
  Json data = Json::object();
  // The byte FF occurs nowhere in valid UTF-8, so the text cannot be written as JSON.
  data["project"] = std::string("bad \xFF text");
  ApiResult reply;
  EXPECT_NO_THROW(reply = api_call(cfg, "/push", data));
  EXPECT_FALSE(reply);
  // The error of the JSON writer is turned into a result, as callers expect no exception from the
  // call. Trying again would meet the same text, so the log has one line and the server saw no
  // request.
  EXPECT_EQ(reply.failure, ApiFailure::not_sent);
  EXPECT_TRUE(server.seen().empty());
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("API error /push (attempt 1): request body cannot be written"))
      << lines[0];
}

TEST_F(ApiCallTest, RedirectsStayOnTheSameServer) {
  // Both servers are on the loopback address and differ in their port, which is enough to make
  // them two servers. This one answers /info properly, so following the redirect would succeed:
  // the failure expected below can come only from the client declining to go there.
  LoopbackServer elsewhere;
  elsewhere.routes().Get("/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status": "running"})", "application/json");
  });
  LoopbackServer server;
  std::string away = elsewhere.url() + "/info";
  server.routes().Get(
      "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
  server.routes().Get(
      "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/info"); });
  server.routes().Get("/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status": "running"})", "application/json");
  });
  Config cfg = config_for(server.url());
  // Succeeds with 0 retries, so the second request that a redirect causes is not counted as a
  // retry.
  auto followed = api_call(cfg, "/moved", Json::object(), std::nullopt, 0);
  ASSERT_TRUE(followed);
  EXPECT_EQ((*followed)["status"], "running");

  EXPECT_FALSE(api_call(cfg, "/away", Json::object(), std::nullopt, 0));
  EXPECT_TRUE(elsewhere.seen().empty()) << "the access key travelled to another server";
}

TEST_F(ApiCallTest, StalledReplyTimesOutOnInactivity) {
  LoopbackServer server;
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // The start of an object is sent at once and then nothing for 4 s. The connection and the
      // headers are fine, so it is the wait for further body bytes that has to run out.
      sink.write("{\"a\": ", 6);
      std::this_thread::sleep_for(std::chrono::seconds(4));
      sink.done();
      return true;
    });
  });
  Config cfg = config_for(server.url());
  auto start = Clock::now();
  ApiResult result = api_call(cfg, "/slow", Json::object(), std::nullopt, 0, 1);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, ApiFailure::unreachable);
  // The limit lies between the time-out of 1 s and the 4 s after which the server ends the reply.
  // A client that waited for that end would fail to parse the cut object as well, so the time and
  // the words "timed out" tell the two apart.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
}

// A server that never stops sending is stopped at the reply's bound: once, with what it did.
TEST_F(ApiCallTest, AnEndlessReplyEndsAtItsSizeBoundWithoutARetry) {
  LoopbackServer server;
  std::atomic<std::int64_t> sent{0};
  server.routes().Post("/list", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      // Static, so the 64 KiB piece is built once and outlives the handler's call; the provider
      // runs after the handler has returned.
      static const std::string piece = "{\"files\": [" + std::string(64 * 1024, ' ');
      // The write fails once the client has closed the connection, and returning false ends the
      // reply. A piece is counted only after it was written.
      if (!sink.write(piece.data(), piece.size())) return false;
      sent += static_cast<std::int64_t>(piece.size());
      return sent < 4LL * 1024 * 1024 * 1024;  // never reached: the client hangs up first
    });
  });
  Config cfg = config_for(server.url());
  ApiResult result = api_call_text(cfg, "/list", R"({"project": "p"})");
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, ApiFailure::bad_reply);
  EXPECT_EQ(result.fault, ReplyFault::too_large);
  EXPECT_EQ(result.fault_limit, reply_limit("/list"));
  EXPECT_NE(result.error.find("larger than " + std::to_string(reply_limit("/list")) + " bytes"),
            std::string::npos)
      << result.error;
  // The server may write more than the client reads, because the system's buffers hold some of it.
  // Twice the bound leaves room for that and still shows that the client stopped near its limit.
  EXPECT_LT(sent.load(), 2 * reply_limit("/list"));
  // One request, though the default retries were allowed: the server would send the same endless
  // reply again.
  EXPECT_EQ(server.seen(1).size(), 1u);
  // A reply that carries files may be as large as a whole file in Base64.
  EXPECT_GT(reply_limit({"/fetch", Carries::content_reply}), 50 * 1024 * 1024 * 4 / 3);
}

// A reply that trickles in, never idle for the time-out, ends at the request's deadline.
TEST_F(ApiCallTest, ATricklingReplyEndsAtTheDeadline) {
  LoopbackServer server;
  server.routes().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // A byte every 100 ms keeps each gap far below the time-out of 1000 ms, and the provider
      // goes on for as long as writing works, so neither idleness nor an end of the reply can
      // finish the request.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write(" ", 1);
    });
  });
  // The request goes to http_send directly, since a deadline of 1.5 s can be set there; the
  // deadline that belongs to /info is 5 minutes, too long to wait for in a test.
  HttpRequest request;
  request.url = server.url() + "/trickle";
  request.timeout = std::chrono::milliseconds(1000);
  request.deadline = std::chrono::milliseconds(1500);
  const auto start = Clock::now();
  try {
    http_send(request);
    ADD_FAILURE() << "the trickle was taken";
  } catch (const HttpBoundError& e) {
    EXPECT_EQ(e.bound, HttpBoundError::Bound::deadline);
    EXPECT_EQ(e.limit, 1500);
    // The text gives whole seconds, so 1500 ms reads as "1 s", while e.limit keeps the exact
    // milliseconds.
    EXPECT_NE(std::string(e.what()).find("took longer than 1 s in all"), std::string::npos)
        << e.what();
  }
  const auto took = Clock::now() - start;
  // The lower bound lies above the 1000 ms time-out, so an end by inactivity would not pass for
  // the deadline. It is 100 ms under 1500 to allow for clock differences.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  // Each request of the sync server has a deadline of its own.
  EXPECT_EQ(request_deadline("/info"), std::chrono::minutes(5));
  // A request that carries file content gets four times as long as /info, as its size depends on
  // the files.
  EXPECT_EQ(request_deadline({"/push/append", Carries::content_body}), std::chrono::minutes(20));
}

// A CA and server certificates made for the test with the openssl command.
class TlsFixture {
 public:
  // The order matters: the CA is made first because each later certificate is signed with ca.crt
  // and ca.key from the same folder. "good" covers both the name and the address of the loopback
  // host; "other" is signed just as properly but names a host the test never calls.
  explicit TlsFixture(const fs::path& dir) : dir_(dir) {
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
        "-subj /CN=TestCA -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign");
    make_cert("good", "DNS:localhost,IP:127.0.0.1");
    make_cert("other", "DNS:other.example");
  }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  // Makes a key and a signing request, then has the CA sign the request. The host names go in
  // through the .ext file as subjectAltName, which is where the host is checked; the subject is
  // just the file's name.
  void make_cert(const std::string& name, const std::string& san) {
    std::ofstream(dir_ / (name + ".ext"))
        << "subjectAltName=" << san
        << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
    run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
        ".csr -subj /CN=" + name);
    run("openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " +
        name + ".crt -days 30 -extfile " + name + ".ext");
  }
  // Runs in the fixture's folder, so the commands can use bare file names. ASSERT_EQ needs a
  // function that returns void, which a constructor is not; a failure leaves this function and
  // marks the test as failed.
  void run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  fs::path dir_;
};

TEST_F(ApiCallTest, HttpsChecksTheCertificateAndTheHostName) {
  TlsFixture tls(dir_);
  auto serve = [&](const std::string& name) {
    auto svr = std::make_unique<httplib::SSLServer>(tls.file(name + ".crt").c_str(),
                                                    tls.file(name + ".key").c_str());
    auto server = std::make_unique<LoopbackServer>(std::move(svr));
    server->routes().Get("/info", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status": "running"})", "application/json");
    });
    return server;
  };
  auto good = serve("good");
  Config cfg = config_for(good->url("https"));
  // Comes before the bundle is set: the certificate fits the host, so its unknown CA is the one
  // thing wrong with it.
  EXPECT_FALSE(api_call(cfg, "/info", Json::object(), std::nullopt, 0, 5))
      << "a certificate of an unknown CA was accepted";

  set_http_ca_bundle_for_tests(tls.file("ca.crt"));
  EXPECT_TRUE(api_call(cfg, "/info", Json::object(), std::nullopt, 0, 5));
  // The same server and certificate under its DNS name, which checks the other of the two entries
  // in the certificate.
  Config by_name = config_for(good->url("https", "localhost"));
  EXPECT_TRUE(api_call(by_name, "/info", Json::object(), std::nullopt, 0, 5));

  auto other = serve("other");
  Config mismatch = config_for(other->url("https"));
  // The CA is known by now and signed this certificate too, so the refusal can come only from the
  // host name.
  EXPECT_FALSE(api_call(mismatch, "/info", Json::object(), std::nullopt, 0, 5))
      << "a certificate for another host name was accepted";
}

// Gives "<absent>" for a missing header, which lets the tables below list "no such header" as an
// ordinary expected string and keeps it apart from an empty value.
std::string header_of(const Seen& seen, const char* name) {
  auto it = seen.headers.find(name);
  return it == seen.headers.end() ? std::string("<absent>") : it->second;
}

// The requests of a sync go over one connection, kept between them.
TEST_F(ApiCallTest, RequestsOnOneThreadShareOneConnection) {
  LoopbackServer server;
  server.routes().Get("/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status": "running"})", "application/json");
  });
  server.routes().Post("/list", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"files": []})", "application/json");
  });
  Config cfg = config_for(server.url());
  // GET and POST take turns, and two different functions send them, so the connection has to be
  // shared across both.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(api_call(cfg, "/info"));
    EXPECT_TRUE(api_call_text(cfg, "/list", R"({"project": "p"})"));
  }
  const auto seen = server.seen(6);
  ASSERT_EQ(seen.size(), 6u);
  // The client's port is fixed for the life of a connection and a second open connection would
  // have another, so equal ports mean one connection. The first request is the measure for the
  // other five.
  for (const Seen& s : seen) EXPECT_EQ(s.remote_port, seen[0].remote_port) << s.path;
}

// A server that never says it takes compressed bodies gets every body as it always did; one
// that says so gets them compressed from its next request on, and one that then refuses them
// (a proxy in front of it may) gets the body again as it is, and plain bodies from then on.
TEST_F(ApiCallTest, BodiesAreCompressedOnlyForAServerThatSaysItTakesThem) {
  // 64 KiB of one letter shrinks to very little, so compressing is worth it and a plain body is
  // down to what the server said.
  const std::string big = R"({"project": "p", "pad": ")" + std::string(64 * 1024, 'x') + "\"}";
  // Three calls are made in each case, and the first is plain because the server has not answered
  // yet. In the refusing case they make four requests: plain, then zstd, which gets 415, then the
  // same body plain within the second call, then the third call plain, although the replies still
  // advertise zstd.
  struct Case {
    const char* name;
    const char* advertised;  // the reply's Accept-Encoding; nullptr: none
    bool refuses_coded;
    std::vector<std::string> codings;  // Content-Encoding of the requests, in order
  } cases[] = {
      {"the classic server", nullptr, false, {"<absent>", "<absent>", "<absent>"}},
      {"a server that takes zstd", "zstd, gzip", false, {"<absent>", "zstd", "zstd"}},
      {"a server behind a proxy that knows gzip", "gzip", false, {"<absent>", "gzip", "gzip"}},
      {"a server that says so but refuses",
       "zstd",
       true,
       {"<absent>", "zstd", "<absent>", "<absent>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case has a port of its own, so nothing the client learned about the
    // one before applies to it.
    LoopbackServer server;
    server.routes().Post("/list", [&](const httplib::Request& req, httplib::Response& res) {
      if (c.refuses_coded && req.has_header("Content-Encoding")) {
        res.status = 415;
        res.set_content(R"({"ok": false, "error": "not taken"})", "application/json");
        return;
      }
      if (c.advertised) res.set_header("Accept-Encoding", c.advertised);
      res.set_content(R"({"files": []})", "application/json");
    });
    Config cfg = config_for(server.url());
    // The call whose compressed body was refused must succeed as well: the caller does not notice
    // the second sending.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(api_call_text(cfg, "/list", big));
    const auto seen = server.seen(c.codings.size());
    ASSERT_EQ(seen.size(), c.codings.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(header_of(seen[i], "Content-Encoding"), c.codings[i]) << i;
      // cpp-httplib inflates gzip itself and hands zstd on as it came.
      std::string body = seen[i].body;
      // The limit of 1 MiB is well above the 64 KiB body, so decoding is not what is tested here.
      if (c.codings[i] == "zstd") body = decode_body(body, BodyCoding::zstd, 1 << 20);
      EXPECT_EQ(body, big) << i;
      // This header speaks of replies: the client offers gzip for them in each request, whether
      // its own body was compressed or not.
      EXPECT_NE(header_of(seen[i], "Accept-Encoding").find("gzip"), std::string::npos);
    }
  }
}

// A compressed reply is bounded as it unfolds, and one cut short is no reply.
TEST_F(ApiCallTest, ACompressedReplyIsDecodedWithinItsBound) {
  const std::string listing = R"({"files": [], "pad": ")" + std::string(8192, 'y') + "\"}";
  // 64 MiB of spaces pack into a small body, so a bound on the received bytes would let it
  // through. The decoded size has to be watched while it grows.
  const std::string bomb = *compress_body(std::string(64 * 1024 * 1024, ' '), BodyCoding::zstd);
  const std::string whole = *compress_body(listing, BodyCoding::zstd);
  const std::string gzip = *compress_body(listing, BodyCoding::gzip);
  // `failure` is compared only where `reply` is false; in the first two rows its value has no
  // meaning.
  struct Case {
    const char* name;
    const char* coding;
    std::string body;
    bool reply;
    ApiFailure failure;
  } cases[] = {
      {"zstd", "zstd", whole, true, ApiFailure::unreachable},
      {"gzip", "gzip", gzip, true, ApiFailure::unreachable},
      {"a bomb past the reply's bound", "zstd", bomb, false, ApiFailure::bad_reply},
      {"gzip cut short", "gzip", gzip.substr(0, gzip.size() / 2), false, ApiFailure::server_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.routes().Post("/list", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", c.coding);
      // The body is already compressed, so it is put in as it is and the handler names its coding
      // in the header.
      res.body = c.body;
      res.set_header("Content-Type", "application/json; charset=utf-8");
    });
    Config cfg = config_for(server.url());
    // No retries, so that a damaged reply fails after one attempt, without a pause.
    ApiResult result = api_call_text(cfg, "/list", R"({"project": "p"})", 0);
    EXPECT_EQ(result.has_value(), c.reply) << result.error;
    if (c.reply) {
      EXPECT_EQ((*result)["pad"], std::string(8192, 'y'));
    } else {
      EXPECT_EQ(result.failure, c.failure) << result.error;
      // The two failures differ: too much data is a bad reply with the fault too_large, while a
      // cut one is a server error with no fault, the kind that is worth asking for again.
      EXPECT_EQ(result.fault,
                c.failure == ApiFailure::bad_reply ? ReplyFault::too_large : ReplyFault::none);
    }
  }
}

// What does not shrink (already compressed content) travels as it is, however the server
// takes bodies.
TEST_F(ApiCallTest, ABodyThatDoesNotShrinkTravelsAsItIs) {
  std::string noise(256 * 1024, '\0');
  // The fixed seed gives the same bytes in each run, and random bytes leave a compressor nothing
  // to save.
  std::mt19937 random(11);
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  LoopbackServer server;
  server.routes().Post("/list", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Accept-Encoding", "zstd, gzip");
    res.set_content(R"({"files": []})", "application/json");
  });
  Config cfg = config_for(server.url());
  // The first call is plain in any case, as the server has not yet said what it takes. The second
  // is the real test: now the client may compress, and has to find that it gains nothing.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(api_call_text(cfg, "/list", noise));
  const auto seen = server.seen(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(header_of(s, "Content-Encoding"), "<absent>");
    EXPECT_EQ(s.body, noise);
  }
}

}  // namespace
}  // namespace tavorin::core

namespace tavorin::core {
namespace {

// Joins the signature and, for each pair, the framed head and the raw content. The length a head
// states is not compared with the content, so a test can build frames that lie about it.
std::string framed(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out(FRAMES_SIGNATURE);
  for (const auto& [head, content] : records) out += frame_head(head) + content;
  return out;
}

// A reply asked for in frames: a server that answers them gives each file's content raw, one
// that does not know them answers JSON, which is taken as before; frames that break their
// bounds or end early are no reply, and are asked for again.
TEST_F(ApiCallTest, AFramedReplyIsReadAsItArrivesOrTakenAsJson) {
  test::FastPauses pauses;  // the second attempt is what counts, not its pause
  // The explicit 9 keeps the zero byte and what follows it (3 + 1 + 5 characters), where a plain C
  // string would end at "raw". With the 5000 letters this makes the 5009 that the first head
  // states.
  const std::string content = std::string("raw\0bytes", 9) + std::string(5000, 'z');
  const std::string whole = framed({{R"({"path": "a", "md5": "x", "length": 5009})", content},
                                    {R"({"path": "e", "md5": "y", "length": 0})", ""},
                                    {R"({"missing": ["b"], "done": 3})", ""}});
  // The cuts are chosen by position. The first 200 bytes end inside the first file's content. The
  // last head's JSON is 29 characters long, so cutting 30 bytes removes all of it and leaves two
  // complete files without a closing record, which still must not pass as a reply.
  struct Case {
    const char* name;
    std::string reply;
    bool taken;
    const char* error;  // in the failure's description
  } cases[] = {
      {"frames", whole, true, ""},
      {"JSON from a server without frames", R"({"files": [], "missing": ["a"], "done": 1})", true,
       ""},
      {"cut short in a content", whole.substr(0, 200), false, "cut short"},
      {"cut short before the last record", whole.substr(0, whole.size() - 30), false, "cut short"},
      {"bytes after the last record", whole + "x", false, "after the last record"},
      {"a content longer than any file",
       framed({{R"({"path": "a", "md5": "x", "length": 100000})", ""}}), false,
       "without a length of 0 to 65536"},
      {"a record head past its bound", std::string(FRAMES_SIGNATURE) + "\x7f\xff\xff\xff", false,
       "a record of"},
      {"a record that is not JSON", framed({{"{nope", ""}}), false, "not JSON"},
      {"another signature", std::string("\x89TVF9\r\n") + frame_head("{}"), false, "no known form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    std::atomic<int> asked{0};
    server.routes().Post("/fetch", [&](const httplib::Request& req, httplib::Response& res) {
      ++asked;
      EXPECT_EQ(req.get_header_value("Accept"), FRAMES_TYPE);
      // The JSON answer is sent under the frames type too, and is still expected to be taken as
      // JSON: the form is told from the reply's first bytes, not from its Content-Type.
      res.set_content(c.reply, FRAMES_TYPE);
    });
    Config cfg = config_for(server.url());
    // The argument is the largest content the reader takes, the 65536 in the expected error. A
    // stated length of 100000 is refused from the head alone, before any content is awaited.
    FrameReader reader(65536);
    ApiResult r = api_call_framed(cfg, "/fetch", R"({"project": "p"})", reader, 1);
    EXPECT_EQ(r.has_value(), c.taken) << r.error;
    if (!c.taken) {
      EXPECT_EQ(r.failure, ApiFailure::server_error);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      // One retry was allowed and used, so broken frames count as a passing fault, and the same
      // reader has served both attempts.
      EXPECT_EQ(asked, 2);
      continue;
    }
    // Among the rows that are taken, only `whole` is in frames; the JSON answer must leave the
    // reader unframed.
    EXPECT_EQ(reader.framed(), c.reply == whole);
    if (reader.framed()) {
      // The file records become the "files" list in the order they came, and the closing record's
      // fields stand beside it. The contents stay out of the JSON: take_content uses the same
      // index, and the empty file keeps its own place, 1.
      ASSERT_EQ((*r)["files"].size(), 2u);
      EXPECT_EQ((*r)["files"][0]["path"], "a");
      EXPECT_EQ((*r)["done"], 3);
      EXPECT_EQ(reader.take_content(0), content);
      EXPECT_EQ(reader.take_content(1), "");
    } else {
      EXPECT_EQ((*r)["missing"], Json::array({"a"}));
    }
  }
}

}  // namespace
}  // namespace tavorin::core

namespace tavorin::core {
namespace {

// Bodies go in frames only to a server whose latest success reply said it takes them: never
// before it has answered, never to one that does not say it, and not once it stops saying it.
TEST_F(ApiCallTest, FramesAreSentOnlyToAServerThatSaysItTakesThem) {
  LoopbackServer server;
  // Atomic because the server's thread reads it while the test changes it between calls.
  std::atomic<bool> says{false};
  server.routes().Get("/info", [&](const httplib::Request&, httplib::Response& res) {
    if (says) res.set_header("Accept-Post", std::string("application/json, ") + FRAMES_TYPE);
    res.set_content(R"({"status": "running"})", "application/json");
  });
  server.routes().Post("/push", [&](const httplib::Request& req, httplib::Response& res) {
    // Sends the request's Content-Type back in the reply, so that the test can check it without
    // looking into the server's record.
    res.set_content(R"({"ok": true, "type": ")" + req.get_header_value("Content-Type") + "\"}",
                    "application/json");
  });
  Config cfg = config_for(server.url());
  // Walks through the states in order: no answer yet, an answer without the header, one with it,
  // one without it again. Each answer replaces what the one before had said.
  EXPECT_FALSE(server_takes_frames(cfg));
  ASSERT_TRUE(api_call(cfg, "/info"));
  EXPECT_FALSE(server_takes_frames(cfg));
  says = true;
  ASSERT_TRUE(api_call(cfg, "/info"));
  EXPECT_TRUE(server_takes_frames(cfg));
  // The bare signature is enough as a body, since this server looks at the type and not at the
  // content.
  const ApiResult framed = api_call_frames_body(cfg, "/push", std::string(FRAMES_SIGNATURE));
  ASSERT_TRUE(framed);
  EXPECT_EQ((*framed)["type"], FRAMES_TYPE);
  says = false;
  ASSERT_TRUE(api_call(cfg, "/info"));
  EXPECT_FALSE(server_takes_frames(cfg));
  // Another server on the same host is another origin.
  says = true;
  // The first server says yes again before the second is asked about, so the "no" below cannot be
  // left over from the step before.
  ASSERT_TRUE(api_call(cfg, "/info"));
  LoopbackServer other;
  EXPECT_FALSE(server_takes_frames(config_for(other.url())));
}

}  // namespace
}  // namespace tavorin::core

namespace tavorin::core {
namespace {

// A body read in pieces of at most 1000 bytes from a string; `fail_at` makes a read past it
// throw, as a file that can no longer be read does.
class PiecesBody final : public BodySource {
 public:
  explicit PiecesBody(std::string text, std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), fail_at_(fail_at) {}
  // Gives the full length even when a read is going to fail, as a file's size is known before its
  // content turns out to be unreadable.
  std::int64_t size() const override { return static_cast<std::int64_t>(text_.size()); }
  // Back to the first byte, so that the next attempt sends the whole body and not the rest of it.
  // The count lets a test see that this was asked for.
  void rewind() override {
    at_ = 0;
    ++rewinds;
  }
  // Returns 0 at the end of the text. With 2500 bytes and a large buffer the reads give 1000,
  // 1000, 500 and 0, so a caller must not take a short read for the end.
  std::size_t read(char* out, std::size_t n) override {
    // Checked before a read and not within it: with `fail_at` 5000 and full reads, five succeed
    // and the sixth throws. The default, npos, is never reached.
    if (at_ >= fail_at_) throw std::runtime_error("the disk went away");
    const std::size_t k = std::min({n, std::size_t{1000}, text_.size() - at_});
    std::copy_n(text_.data() + at_, k, out);
    at_ += k;
    return k;
  }
  int rewinds = 0;

 private:
  std::string text_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

// A streamed body arrives whole, read again for every attempt; it is compressed (in chunks)
// for a server that says it takes a coding and sent again plain to one that then refuses it,
// as a body in memory is; one that cannot be read fails the call and is not taken for a reply.
TEST_F(ApiCallTest, AStreamedBodyArrivesWholeOnEveryAttemptCompressedWhereTaken) {
  test::FastPauses pauses;
  // Some 300 KiB, so the body takes hundreds of reads, and repeated letters make it compress well.
  const std::string big = std::string(FRAMES_SIGNATURE) + std::string(300 * 1024, 'y');
  // Two calls are made in each case. In the first, 503 makes the first call send twice, which
  // gives three plain requests. In the last, the second call sends zstd, gets 415 and sends the
  // body again plain.
  struct Case {
    const char* name;
    const char* advertised;  // the reply's Accept-Encoding; nullptr: none
    bool refuses_coded;
    bool first_fails;                  // the first attempt of the first call gets 503
    std::vector<std::string> codings;  // Content-Encoding of the requests, in order
  } cases[] = {
      {"a server that takes no coding, once busy",
       nullptr,
       false,
       true,
       {"<absent>", "<absent>", "<absent>"}},
      {"a server that takes zstd", "zstd, gzip", false, false, {"<absent>", "zstd"}},
      {"a server that says so but refuses", "zstd", true, false, {"<absent>", "zstd", "<absent>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    std::atomic<bool> failed_once = false;
    server.routes().Post("/push", [&](const httplib::Request& req, httplib::Response& res) {
      // exchange returns the old value, so the first request alone finds false and gets 503. Where
      // `first_fails` is false the flag is not touched.
      if (c.first_fails && !failed_once.exchange(true)) {
        res.status = 503;
        return;
      }
      if (c.refuses_coded && req.has_header("Content-Encoding")) {
        res.status = 415;
        return;
      }
      if (c.advertised) res.set_header("Accept-Encoding", c.advertised);
      res.set_content(R"({"ok": true})", "application/json");
    });
    Config cfg = config_for(server.url());
    for (int i = 0; i < 2; ++i) {
      auto body = std::make_shared<PiecesBody>(big);
      EXPECT_TRUE(api_call_streamed(cfg, "/push", body, FRAMES_TYPE)) << i;
      // A call rewinds the body before its first sending too, so the count is at least 1 even
      // where no attempt is repeated.
      EXPECT_GE(body->rewinds, 1);
    }
    const auto seen = server.seen(c.codings.size());
    ASSERT_EQ(seen.size(), c.codings.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(header_of(seen[i], "Content-Encoding"), c.codings[i]) << i;
      EXPECT_EQ(header_of(seen[i], "Content-Type"), FRAMES_TYPE) << i;
      // The body is compared after decoding, which shows that a second sending began at the first
      // byte and that the compressed pieces join up to the whole.
      std::string got = seen[i].body;
      if (c.codings[i] == "zstd") got = decode_body(got, BodyCoding::zstd, 1 << 20);
      EXPECT_EQ(got, big) << i;
    }
  }

  LoopbackServer server;
  server.routes().Post("/push", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok": true})", "application/json");
  });
  // The source fails after 5000 of its 300 KiB, when part of the body may already be on its way.
  // The call must still end as a failure that carries the source's own words; with 0 retries it is
  // not read again.
  const ApiResult r = api_call_streamed(config_for(server.url()), "/push",
                                        std::make_shared<PiecesBody>(big, 5000), FRAMES_TYPE, 0);
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("the disk went away"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace tavorin::core
