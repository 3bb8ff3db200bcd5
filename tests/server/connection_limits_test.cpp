// What a client without a key, or one that sends slowly or nothing, can cost the server: a
// real tavorin-server process, its memory read from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/http.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t MiB = 1024 * 1024;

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
      {"the key, a compressed body",
       head("POST /push HTTP/1.1", key_field() + "Content-Encoding: gzip\r\nContent-Length: 9\r\n"),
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

}  // namespace
}  // namespace tavorin::server::testing
