// What a client without a key, or one that sends slowly or nothing, can cost the server: a
// real tavorin-server process, its memory read from /proc.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/http.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using namespace std::chrono_literals;

std::string head(const std::string& request_line, const std::string& fields) {
  return request_line + "\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

std::string key_field() {
  return std::string("X-Sync-Key: ") + TEST_KEY + "\r\n";
}

// Sends up to `total` bytes of `unit` and says how many went before the peer closed.
std::int64_t send_repeated(RawConnection& c, const std::string& unit, std::int64_t total) {
  std::int64_t sent = 0;
  while (sent < total && c.send(unit)) sent += static_cast<std::int64_t>(unit.size());
  return sent;
}

TEST(ConnectionLimits, NoBodyIsTakenInBeyondTheCapOrBeforeTheKeyIsChecked) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data", {"--max-body", "1048576"});
  const std::int64_t before = server->rss_bytes();
  const std::string mib(MiB, 'x');

  struct Case {
    const char* name;
    std::string head;
    std::string unit;  // what the client then keeps sending, 256 MiB of it at most
    int status;
  };
  const std::string chunk = "100000\r\n" + mib + "\r\n";  // one chunk of 1 MiB
  const Case cases[] = {
      {"no key, a huge declared length",
       head("POST /push HTTP/1.1", "Content-Length: 1073741824\r\n"), mib, 401},
      {"a wrong key, a chunked body",
       head("POST /push HTTP/1.1", "X-Sync-Key: wrong\r\nTransfer-Encoding: chunked\r\n"), chunk,
       401},
      {"the key, a chunked body past the cap",
       head("POST /push HTTP/1.1", key_field() + "Transfer-Encoding: chunked\r\n"), chunk, 413},
      {"the key, a declared length past the cap",
       head("POST /push HTTP/1.1", key_field() + "Content-Length: 1073741824\r\n"), mib, 413},
      {"the key, a body in a coding the server does not take",
       head("POST /push HTTP/1.1", key_field() + "Content-Encoding: br\r\nContent-Length: 9\r\n"),
       mib, 415},
      {"no key, one header line that never ends", "GET /info HTTP/1.1\r\nX-Pad: ", mib, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send(c.head));
    const std::int64_t sent = send_repeated(conn, c.unit, 256 * MiB);
    EXPECT_LT(sent, 256 * MiB) << "the server took the whole body";
    const std::string reply = conn.read_all(10s);
    EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 300);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  }
  EXPECT_LT(server->peak_rss_bytes() - before, 24 * MiB)
      << "peak " << server->peak_rss_bytes() << " bytes, at start " << before;

  // A chunked body within the cap is a body like any other.
  RawConnection chunked(server->port());
  const std::string json = R"({"pc_name": "PC-Chunked", "hostname": "h"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", json.size());
  ASSERT_TRUE(
      chunked.send(head("POST /register HTTP/1.1", key_field() + "Transfer-Encoding: chunked\r\n"
                                                                 "Connection: close\r\n") +
                   size + "\r\n" + json + "\r\n0\r\n\r\n"));
  const std::string reply = chunked.read_all(10s);
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_NE(reply.find(R"("ok": true)"), std::string::npos) << reply;
}

// Heads another parser would read otherwise, bodies on routes that take none, and requests
// refused by route: each answered from its head, the body the client goes on sending never
// taken in.
TEST(ConnectionLimits, AHeadReadTwoWaysOrARefusedRouteIsAnsweredBeforeAnyBody) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data");
  const std::int64_t before = server->rss_bytes();
  const std::string mib(MiB, 'x');
  const std::string chunk = "100000\r\n" + mib + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    const std::string& unit;
    int status;
    const char* reason;  // in the answer
  };
  const Case cases[] = {
      {"chunked behind a bare LF, no key",
       head("GET /update/check HTTP/1.1", "X: a\nTransfer-Encoding: chunked\r\n"), chunk, 400,
       "without CR LF"},
      {"a length behind a bare LF, the key",
       head("POST /push HTTP/1.1", key_field() + "X: a\nContent-Length: 1073741824\r\n"), mib, 400,
       "without CR LF"},
      {"chunked behind a bare CR",
       head("POST /push HTTP/1.1", key_field() + "X: a\rTransfer-Encoding: chunked\r\n"), chunk,
       400, "without CR LF"},
      {"a head of bare LFs only", "POST /push HTTP/1.1\nHost: x\nContent-Length: 1073741824\n\n",
       mib, 400, "without CR LF"},
      {"chunked on a folded line",
       head("POST /update/check HTTP/1.1", "X: a\r\n Transfer-Encoding: chunked\r\n"), chunk, 400,
       "folded"},
      {"a blank before the colon",
       head("POST /push HTTP/1.1", key_field() + "Transfer-Encoding : chunked\r\n"), chunk, 400,
       "malformed request head"},
      {"a control byte in a value",
       head("POST /push HTTP/1.1",
            key_field() + "X: a\x01" + "b\r\nContent-Length: 1073741824\r\n"),
       mib, 400, "malformed request head"},
      {"two lengths",
       head("POST /push HTTP/1.1",
            key_field() + "Content-Length: 5\r\nContent-Length: 1073741824\r\n"),
       mib, 400, "malformed Content-Length"},
      {"a coding beside chunked",
       head("POST /push HTTP/1.1", key_field() + "Transfer-Encoding: gzip, chunked\r\n"), chunk,
       501, "only the chunked"},
      {"a length on the update check",
       head("GET /update/check HTTP/1.1", "Content-Length: 80000000\r\n"), mib, 400,
       "takes no request body"},
      {"chunked on the download",
       head("GET /update/download HTTP/1.1", "Transfer-Encoding: chunked\r\n"), chunk, 400,
       "takes no request body"},
      {"a body posted to the update check",
       head("POST /update/check HTTP/1.1", "Content-Length: 80000000\r\n"), mib, 405, "use GET"},
      {"a wrong key on the info",
       head("GET /info HTTP/1.1", "X-Sync-Key: wrong\r\nContent-Length: 80000000\r\n"), mib, 401,
       "wrong access key"},
      {"a body for no route",
       head("POST /nowhere HTTP/1.1", key_field() + "Content-Length: 80000000\r\n"), mib, 404,
       "unknown endpoint POST /nowhere"},
      {"a body to a GET route",
       head("GET /push HTTP/1.1", key_field() + "Content-Length: 80000000\r\n"), mib, 405,
       "use POST"},
      {"4 MB form-encoded",
       head("POST /push HTTP/1.1",
            key_field() +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4000000\r\n"),
       mib, 413, "form-encoded request body is taken up to 8192 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send(c.head));
    const std::int64_t sent = send_repeated(conn, c.unit, 256 * MiB);
    EXPECT_LT(sent, 256 * MiB) << "the server took the whole body";
    const std::string reply = conn.read_all(10s);
    EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 300);
    EXPECT_NE(reply.find(c.reason), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  }
  EXPECT_LT(server->peak_rss_bytes() - before, 24 * MiB)
      << "peak " << server->peak_rss_bytes() << " bytes, at start " << before;

  // A form-encoded body in chunks is refused for what it is once cpp-httplib has 8 KiB of it.
  RawConnection form(server->port());
  ASSERT_TRUE(form.send(head("POST /register HTTP/1.1",
                             key_field() + "Content-Type: application/x-www-form-urlencoded\r\n"
                                           "Transfer-Encoding: chunked\r\n") +
                        "4000\r\n" + std::string(16384, 'a') + "\r\n0\r\n\r\n"));
  const std::string refused = form.read_all(10s);
  EXPECT_EQ(status_of(refused), 413) << refused;
  EXPECT_NE(refused.find("form-encoded"), std::string::npos) << refused;
  // The update check itself still answers (nothing is published here).
  RawConnection check(server->port());
  ASSERT_TRUE(check.send(head("GET /update/check HTTP/1.1", "Connection: close\r\n")));
  EXPECT_EQ(status_of(check.read_all(10s)), 404);
}

TEST(ConnectionLimits, RequestsSentBackToBackOnOneConnectionAreAllAnswered) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data", {"--head-timeout", "0.5"});
  RawConnection c(server->port());
  const std::string info = head("GET /info HTTP/1.1", key_field());
  const std::string reg = R"({"pc_name": "PC-P", "hostname": "h"})";
  // Two at once, the second with a body; then one more after a pause within the deadline.
  ASSERT_TRUE(c.send(info +
                     head("POST /register HTTP/1.1",
                          key_field() + "Content-Length: " + std::to_string(reg.size()) + "\r\n") +
                     reg));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c.send(head("GET /info HTTP/1.1", key_field() + "Connection: close\r\n")));
  const std::string replies = c.read_all(10s);
  int answered = 0;
  for (auto at = replies.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = replies.find("HTTP/1.1 200 OK", at + 1)) {
    ++answered;
  }
  EXPECT_EQ(answered, 3) << replies;
  EXPECT_NE(replies.find(R"("ok": true)"), std::string::npos);
}

// A client answered while `idle` connections send nothing and `trickling` ones send a header
// byte at a time, from another address; every one of them is cut off by the head deadline.
void expect_served_despite_slow_clients(const ServerProcess& server, core::Config& cfg, int idle,
                                        int trickling) {
  std::vector<std::unique_ptr<RawConnection>> silent, slow;
  for (int i = 0; i < idle; ++i) {
    silent.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
  }
  for (int i = 0; i < trickling; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
    slow.back()->send("GET /info HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send("X");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto info = core::api_call(cfg, "/info", core::Json::object(), std::nullopt, 0, 20);
  EXPECT_TRUE(info && (*info)["status"] == "running") << "a normal client was not answered";
  // The deadline is half a second; a few of them is plenty, the old per-read time-out never.
  for (auto& c : silent) EXPECT_TRUE(c->closed_within(5s));
  for (auto& c : slow) EXPECT_TRUE(c->closed_within(5s));
  done = true;
  trickle.join();
}

TEST(ConnectionLimits, SilentAndTricklingClientsAreCutOffAndLockNobodyOut) {
  TempDir dir;
  // Room for all of them from one address: the deadline is what cuts them off here.
  auto server = ServerProcess::serving(
      dir.path() / "data", {"--head-timeout", "0.5", "--connections-per-address", "100"});
  auto cfg = client_config(server->url(), TEST_KEY, dir.path() / "settings");
  expect_served_despite_slow_clients(*server, *cfg, 64, 16);
}

TEST(ConnectionLimits, ConnectionsThatNeverStartTheHandshakeLockNobodyOutOfHttps) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string script =
      "cd '" + d +
      "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
      "-subj '/CN=Test CA' -addext 'basicConstraints=critical,CA:TRUE' "
      "-addext 'keyUsage=critical,keyCertSign,cRLSign' && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "
      "'/CN=localhost' && "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
      "-out server.crt -days 30 -extfile san.ext";
  ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0) << "openssl is needed";
  auto server = ServerProcess::serving(
      dir.path() / "data", {"--head-timeout", "0.5", "--cert", d + "/server.crt", "--key",
                            d + "/server.key", "--connections-per-address", "100"});
  ASSERT_EQ(server->url().rfind("https://", 0), 0u) << server->url();
  auto cfg = client_config(server->url(), TEST_KEY, dir.path() / "settings");
  core::set_http_ca_bundle_for_tests(dir.path() / "ca.crt");
  expect_served_despite_slow_clients(*server, *cfg, 64, 0);
  core::set_http_ca_bundle_for_tests("");
}

// One address opening connection after connection: it keeps at most its share, and when every
// connection is taken, a newcomer from another address takes the place of its oldest one.
TEST(ConnectionLimits, OneAddressCannotTakeTheConnectionsOfOthers) {
  struct Case {
    const char* name;
    const char* per_address;
    int flood;      // idle connections from 127.0.0.2
    int cut_least;  // of them closed at once, at least
  };
  const Case cases[] = {
      {"past its own cap", "32", 200, 200 - 32},
      {"every connection taken", "512", 600, 600 - 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto server =
        ServerProcess::serving(dir.path() / "data", {"--connections-per-address", c.per_address});
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < c.flood; ++i) {
      flood.push_back(std::make_unique<RawConnection>(server->port(), "127.0.0.2"));
    }
    // Closed by the server: readable at once, the end of the stream or a reset.
    std::vector<pollfd> fds;
    for (auto& conn : flood) fds.push_back({conn->fd(), POLLIN, 0});
    int cut = 0;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         cut < c.cut_least && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
      ::poll(fds.data(), fds.size(), 0);
      cut = static_cast<int>(
          std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }));
    }
    EXPECT_GE(cut, c.cut_least);
    EXPECT_LT(cut, c.flood) << "the address got no connection at all";
    auto cfg = client_config(server->url(), TEST_KEY, dir.path() / "settings");
    for (int i = 0; i < 3; ++i) {
      auto info = core::api_call(*cfg, "/info", core::Json::object(), std::nullopt, 0, 20);
      EXPECT_TRUE(info && (*info)["status"] == "running") << "a normal client was not answered";
    }
  }
}

// At most one large body at a time here: the second waits for the first without holding a
// worker, small requests go on meanwhile, and both are answered in turn.
TEST(ConnectionLimits, LargeBodiesAreReadAFewAtATime) {
  TempDir dir;
  auto server = ServerProcess::serving(dir.path() / "data", {"--large-bodies", "1"});
  const std::string body(12 * MiB, 'x');
  const std::string large =
      head("POST /push HTTP/1.1", key_field() + "Content-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n");
  RawConnection first(server->port());
  ASSERT_TRUE(first.send(large + body.substr(0, body.size() / 2)));
  std::this_thread::sleep_for(200ms);  // the first one has the slot
  RawConnection second(server->port());
  ASSERT_TRUE(second.send(large));
  std::thread whole([&] { second.send(body); });
  EXPECT_EQ(status_of(second.read_all(1500ms)), 0) << "the second body was read beside the first";
  RawReply info = raw_request(server->url(), "GET", "/info", "", std::string(TEST_KEY));
  EXPECT_EQ(info.status, 200);
  ASSERT_TRUE(first.send(body.substr(body.size() / 2)));
  // Not JSON: refused by the handler, which is the answer this test waits for.
  EXPECT_EQ(status_of(first.read_all(20s)), 400);
  EXPECT_EQ(status_of(second.read_all(20s)), 400);
  whole.join();
}

}  // namespace
}  // namespace tavorin::server::testing
