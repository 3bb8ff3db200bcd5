// The projects' change counters and the /wait long poll: what raises a counter and what does
// not, that it survives a restart and a deletion, and that a waiting request answers as soon as
// a counter moves while holding no worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "server/change_wait.h"
#include "server/request_reader.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string wait_request(const std::string& body, const char* extra = "") {
  return "POST /wait HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sync-Key: " + std::string(TEST_KEY) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

}  // namespace

class ChangeCounterTest : public ServerTest {
 protected:
  std::int64_t counter(const std::string& project) {
    auto reply = call("/list", {{"project", project}, {"category", "project-files"}});
    EXPECT_TRUE(reply);
    return reply ? (*reply)["generation"].get<std::int64_t>() : -1;
  }
  core::Json wait(const core::Json& projects, double timeout) {
    auto reply = core::api_call(*cfg_, "/wait", {{"projects", projects}, {"timeout", timeout}},
                                std::nullopt, 0, 30);
    EXPECT_TRUE(reply) << reply.error;
    return reply ? (*reply)["projects"] : core::Json();
  }
};

TEST_F(ChangeCounterTest, EveryAcceptedChangeRaisesItAndNothingTakesItBack) {
  EXPECT_EQ(counter("p"), 0);
  push("p", "project-files", {{"a", "1"}});
  const std::int64_t first = counter("p");
  EXPECT_GT(first, 0);
  // A listing, a pull or another project's push leaves it where it is.
  pull_all("p", "project-files");
  push("q", "claude-data", {{"s.jsonl", "x"}});
  EXPECT_EQ(counter("p"), first);
  // A push whose only file is refused (its expected copy is not the held one) changed nothing.
  core::Json refused = {
      {"project", "p"},
      {"pc_name", "PC-A"},
      {"category", "project-files"},
      {"files", {{{"path", "a"}, {"content_b64", "Mg=="}, {"expect", std::string(32, 'f')}}}}};
  auto reply = call("/push", refused);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["saved"], 0);
  EXPECT_EQ(counter("p"), first);

  push("p", "claude-data", {{"s.jsonl", "y"}});
  const std::int64_t second = counter("p");
  EXPECT_GT(second, first);
  bool listed = false;
  const core::Json all = *call("/projects");
  for (const core::Json& p : all["projects"]) {
    if (p["name"] == "p") listed = p["generation"] == second;
  }
  EXPECT_TRUE(listed) << all;

  // A change of the options decides what every PC takes: it raises it, a read does not.
  ASSERT_TRUE(call("/options", {{"project", "p"}}));
  EXPECT_EQ(counter("p"), second);
  ASSERT_TRUE(call("/options", {{"project", "p"}, {"set", {{"gitignore", true}}}}));
  const std::int64_t optioned = counter("p");
  EXPECT_GT(optioned, second);

  // A restart keeps it; a deletion raises it, and a project pushed again after its deletion
  // never comes back to a value a PC saw before.
  restart();
  EXPECT_EQ(counter("p"), optioned);
  ASSERT_TRUE(call("/project/delete", {{"project", "p"}}));
  const std::int64_t deleted = counter("p");
  EXPECT_GT(deleted, optioned);
  push("p", "project-files", {{"a", "1"}});
  EXPECT_GT(counter("p"), deleted);
}

TEST_F(ChangeCounterTest, WaitAnswersAtOnceWhenBehindAtTheChangeOrAtTheTimeOut) {
  push("p", "project-files", {{"a", "1"}});
  const std::int64_t now = counter("p");

  // Behind already (a PC that never saw the project, or one that saw an older value).
  auto start = Clock::now();
  core::Json got = wait({{"p", now - 1}, {"unknown", 0}}, 30);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(got, core::Json({{"p", now}, {"unknown", 0}}));

  // Up to date: the answer comes with the next push, with the new counter.
  auto waiting = std::async(std::launch::async, [&] { return wait({{"p", now}}, 30); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  start = Clock::now();
  push("p", "project-files", {{"b", "2"}});
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), core::Json({{"p", counter("p")}}));

  // Nothing moves: the current counters at the end of the time-out.
  start = Clock::now();
  got = wait({{"p", counter("p")}}, 1);
  EXPECT_GE(Clock::now() - start, 900ms);
  EXPECT_EQ(got, core::Json({{"p", counter("p")}}));
}

TEST_F(ChangeCounterTest, WaitRefusesBadBodiesAndMissingKeys) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"not JSON", "{", 400},
      {"no projects", R"({"timeout": 5})", 400},
      {"a counter that is not a number", R"({"projects": {"p": "1"}})", 400},
      {"a name no project can have", R"({"projects": {"../x": 1}})", 400},
      {"a time-out that is not a number", R"({"projects": {}, "timeout": "x"})", 400},
  };
  for (const Case& c : cases) {
    RawReply reply = raw_request(server_->base_url(), "POST", "/wait", c.body, TEST_KEY);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_TRUE(reply.json.contains("error")) << c.name;
  }
  EXPECT_EQ(
      raw_request(server_->base_url(), "POST", "/wait", R"({"projects": {}})", std::nullopt).status,
      401);
  EXPECT_EQ(
      raw_request(server_->base_url(), "POST", "/wait", R"({"projects": {}})", "wrong").status,
      401);
}

TEST_F(ChangeCounterTest, WaitingRequestsHoldNoWorkerAndTheConnectionStaysUsable) {
  // More waiting clients than the server has workers, from several addresses (each address may
  // hold 32 connections): every normal request is still answered. Kept-alive connections
  // close a second after their answer here.
  options_.head_deadline = 1s;
  restart();
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 60; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i / 30);
    waiting.push_back(std::make_unique<RawConnection>(server_->port(), source.c_str()));
    ASSERT_TRUE(waiting.back()->send(wait_request(R"({"projects": {"p": 0}, "timeout": 60})")));
  }
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(call("/info"));
  push("p", "project-files", {{"a", "1"}});
  for (auto& c : waiting) {
    // The answer, then the connection waits for the next request (kept alive).
    std::string reply = c->read_all(1500ms);
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_NE(reply.find("\"p\":"), std::string::npos);
  }
  // A kept-alive connection takes the next request; one asking to close is closed after it.
  RawConnection c(server_->port());
  ASSERT_TRUE(c.send(wait_request(R"({"projects": {"p": 0}})")));
  ASSERT_TRUE(c.send(wait_request(R"({"projects": {"p": 0}})", "Connection: close\r\n")));
  std::string both = c.read_all(3s);
  EXPECT_EQ(std::count(both.begin(), both.end(), '{') >= 4, true) << both;
  EXPECT_NE(both.find("HTTP/1.1 200", both.find("HTTP/1.1 200") + 1), std::string::npos) << both;
  EXPECT_TRUE(c.closed_within(1s));
}

}  // namespace tavorin::server::testing
