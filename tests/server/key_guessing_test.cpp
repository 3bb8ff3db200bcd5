// Guessing access keys: an address that sends wrong keys is held back for a while, every other
// address is not, and the log gets one line per address and minute whatever the rate.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "server/key_guard.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = KeyGuard::Clock;

// Gathers the guard's log lines for a test. The sink captures `this`, so a Logged has to stay in
// place and outlive each guard that was given its sink.
struct Logged {
  std::vector<std::string> lines;
  KeyGuard::LogLine sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(KeyGuard, HoldsBackAnAddressAfterItsAttemptsAndOnlyThatOne) {
  Logged log;
  KeyGuard guard(3, 60s, log.sink());
  const Clock::time_point t0 = Clock::now();
  // Two refusals, at t0 and t0 + 1s, are one short of the limit of 3.
  for (int i = 0; i < 2; ++i) guard.refused("10.0.0.1", t0 + i * 1s);
  EXPECT_EQ(guard.held_back("10.0.0.1", t0 + 2s), 0s) << "held back before its attempts ran out";
  // The third refusal starts the hold, which counts from this moment: t0 + 2s plus 60s ends it at
  // t0 + 62s. Half a second before that the answer is still 1s, and at t0 + 62s exactly it is 0s.
  guard.refused("10.0.0.1", t0 + 2s);
  EXPECT_EQ(guard.held_back("10.0.0.1", t0 + 2s), 60s);
  EXPECT_EQ(guard.held_back("10.0.0.1", t0 + 61500ms), 1s) << "rounded up, never 0 while held";
  EXPECT_EQ(guard.held_back("10.0.0.2", t0 + 3s), 0s);
  EXPECT_EQ(guard.held_back("10.0.0.1", t0 + 62s), 0s);

  // Attempts spread wider than a minute never add up to a hold.
  KeyGuard slow(3, 60s, log.sink());
  // With 31s between them, no 60s span contains more than two refusals. The last falls at t0 +
  // 279s, so a hold it had started would still show at t0 + 310s.
  for (int i = 0; i < 10; ++i) slow.refused("10.0.0.3", t0 + i * 31s);
  EXPECT_EQ(slow.held_back("10.0.0.3", t0 + 310s), 0s);
  // 0 attempts: never held back.
  KeyGuard never(0, 60s, log.sink());
  for (int i = 0; i < 100; ++i) never.refused("10.0.0.4", t0);
  EXPECT_EQ(never.held_back("10.0.0.4", t0), 0s);
}

TEST(KeyGuard, LogsOneLinePerAddressAndMinuteWithTheCounts) {
  Logged log;
  KeyGuard guard(10, 60s, log.sink());
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    // Asks before refusing, so a held request is never refused as well. The refusals at i = 0 to 9
    // use up the 10 attempts; for the other 990 held_back() answers with a wait and itself counts
    // the request, which is where the 990 in the log line comes from.
    if (guard.held_back("10.0.0.1", t0 + i * 10ms) == 0s) guard.refused("10.0.0.1", t0 + i * 10ms);
  }
  // This address's minute starts 5s later and ends at t0 + 65s, so the flush at t0 + 66s finds
  // both minutes over and the one at t0 + 30s neither.
  guard.refused("10.0.0.2", t0 + 5s);
  guard.flush(t0 + 30s);
  EXPECT_TRUE(log.lines.empty()) << "a line before its minute was over";
  guard.flush(t0 + 66s);
  // Sorted so that the test does not depend on the order in which a flush visits the addresses.
  std::sort(log.lines.begin(), log.lines.end());
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Refused 1 request from 10.0.0.2 in a minute: 1 with a missing or wrong "
                           "access key",
                           "Refused 1000 requests from 10.0.0.1 in a minute: 10 with a missing or "
                           "wrong access key, 990 held back after repeated wrong keys"}));
  // Nothing more to say, and the addresses are forgotten once their hold is over.
  guard.flush(t0 + 200s);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(guard.held_back("10.0.0.1", t0 + 200s), 0s);
}

TEST(KeyGuard, PastItsLimitOfAddressesTheOthersShareOneCount) {
  Logged log;
  KeyGuard guard(3, 60s, log.sink());
  const Clock::time_point t0 = Clock::now();
  // Fills every place with an address that has one refusal of its own, well short of the limit of
  // 3.
  for (std::size_t i = 0; i < KeyGuard::MAX_CLIENTS; ++i) {
    guard.refused("10.1." + std::to_string(i), t0);
  }
  for (int i = 0; i < 3; ++i) guard.refused("192.0.2." + std::to_string(i), t0);
  EXPECT_GT(guard.held_back("192.0.2.200", t0), 0s) << "unfollowed addresses are not held back";
  EXPECT_EQ(guard.held_back("10.1.7", t0), 0s);
  guard.flush_all();
  // One line for each followed address and one for all the others together, written although no
  // minute has passed.
  EXPECT_EQ(log.lines.size(), KeyGuard::MAX_CLIENTS + 1);
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& line) {
                            // rfind() with position 0 can match only at the start of the line, so
                            // this is a prefix test.
                            return line.rfind("Refused 4 requests from other addresses in a minute",
                                              0) == 0;
                          }),
            1);
}

// `Connection: close` asks the server to end the connection after its reply, which lets read_all()
// reach the end of the stream.
std::string info_request(const std::string& key) {
  return "GET /info HTTP/1.1\r\nHost: x\r\nX-Sync-Key: " + key + "\r\nConnection: close\r\n\r\n";
}

int status_from(int port, const char* source, const std::string& key,
                std::string* reply = nullptr) {
  RawConnection c(port, source);
  c.send(info_request(key));
  std::string text = c.read_all(10s);
  if (reply) *reply = text;
  return status_of(text);
}

TEST(KeyGuessing, AnAddressPastItsAttemptsGets429WithRetryAfterEvenForTheRightKey) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data", {"--key-attempts", "3"});
  // The guess that uses up the attempts is itself still answered 401; the request after it is the
  // first to get 429.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status_from(server->port(), "127.0.0.1", "guess"), 401);
  std::string reply;
  EXPECT_EQ(status_from(server->port(), "127.0.0.1", "guess", &reply), 429);
  EXPECT_NE(reply.find("Retry-After: 60\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("too many wrong access keys"), std::string::npos) << reply;
  // The hold is decided before the key counts for anything, so the right key gets the same status
  // as a guess.
  EXPECT_EQ(status_from(server->port(), "127.0.0.1", TEST_KEY), 429);
  // Another address, and the keyless update service, are served as ever.
  EXPECT_EQ(status_from(server->port(), "127.0.0.2", TEST_KEY), 200);
  RawConnection check(server->port());
  check.send("GET /update/check HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(check.read_all(10s)), 404);

  // The minute is not over yet, so the counts reach the log because the server writes them as it
  // stops. The 5 requests are the three answered 401 and the two answered 429.
  kill(server->pid(), SIGTERM);
  const std::string log = server->read_until("tavorin-server stopped");
  EXPECT_NE(log.find("Refused 5 requests from 127.0.0.1 in a minute: 3 with a missing or wrong "
                     "access key, 2 held back after repeated wrong keys\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("127.0.0.2"), std::string::npos) << log;
}

// Behind a reverse proxy every request comes from its address: what counts is the client it
// names, and the proxy itself may hold more connections than one address.
TEST(KeyGuessing, ThroughATrustedProxyTheClientItNamesIsHeldBackNotTheProxy) {
  TempDir dir;
  auto server = ServerProcess::serving(
      dir.path() / "data",
      {"--key-attempts", "2", "--trusted-proxy", "127.0.0.1", "--connections-per-address", "2"});
  auto via_proxy = [&](const char* source, const std::string& client, const std::string& key) {
    RawConnection c(server->port(), source);
    c.send("GET /info HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.1, " + client +
           "\r\nX-Sync-Key: " + key + "\r\nConnection: close\r\n\r\n");
    return status_of(c.read_all(10s));
  };
  EXPECT_EQ(via_proxy("127.0.0.1", "203.0.113.5", "guess"), 401);
  EXPECT_EQ(via_proxy("127.0.0.1", "203.0.113.5", "guess"), 401);
  EXPECT_EQ(via_proxy("127.0.0.1", "203.0.113.5", TEST_KEY), 429);
  EXPECT_EQ(via_proxy("127.0.0.1", "203.0.113.6", TEST_KEY), 200);
  // Another address may not name its client: it is counted by its own address.
  EXPECT_EQ(via_proxy("127.0.0.2", "203.0.113.7", "guess"), 401);
  EXPECT_EQ(via_proxy("127.0.0.2", "203.0.113.8", "guess"), 401);
  // Three different client names, yet the two guesses before this add up, since both count against
  // 127.0.0.2.
  EXPECT_EQ(via_proxy("127.0.0.2", "203.0.113.9", TEST_KEY), 429);

  // Held by pointer to keep all six connections open while another request is made, well past the
  // limit of 2 per address.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawConnection>(server->port()));
  EXPECT_EQ(via_proxy("127.0.0.1", "203.0.113.6", TEST_KEY), 200);
  for (auto& c : held) EXPECT_FALSE(c->closed_within(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace tavorin::server::testing
