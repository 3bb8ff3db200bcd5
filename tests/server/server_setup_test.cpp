// Starting the service: command line, key files, HTTPS, and the executable's life cycle.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/http.h"
#include "server/command_line.h"
#include "server_fixture.h"

// Follows the start of the service from the outside in. Command lines are parsed without starting
// anything, key files are read and created in a temporary directory, a SyncServer in the test
// process serves HTTPS with a certificate made on the spot, and finally the real executable runs
// as a child. The child tests judge it by its printed output and exit status: 0 for a clean stop
// or help, 2 for a wrong command line, 1 for a start that fails later.
extern char** environ;

namespace tavorin::server::testing {
namespace {

TEST(CommandLine, ReadsTheDocumentedFormAndRefusesWhatCannotWork) {
  ServerOptions o = parse_command_line({"--data", "/srv/t", "--listen", "127.0.0.1:8123",
                                        "--api-key-file", "/etc/keys", "--releases", "/srv/r"});
  EXPECT_EQ(o.data_dir, "/srv/t");
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8123);
  EXPECT_EQ(o.effective_api_key_file(), "/etc/keys");
  EXPECT_EQ(o.effective_releases_dir(), "/srv/r");
  EXPECT_FALSE(o.tls());

  // The --name=value form equals the two-argument form. The brackets set the IPv6 address apart
  // from the port and are not kept in host.
  o = parse_command_line({"--data=/d", "--listen=[::1]:0"});
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  // Without --api-key-file the keys are looked for in the data directory.
  EXPECT_EQ(o.effective_api_key_file(), "/d/api-keys");
  EXPECT_EQ(parse_command_line({"--data", "/d"}).port, DEFAULT_PORT);

  // An address beyond loopback is accepted only with a certificate and key or with the explicit
  // plain-HTTP flag; the same kind of address with neither is among the refused lines below.
  o = parse_command_line({"--data", "/d", "--listen", "0.0.0.0:443", "--cert", "c", "--key", "k"});
  EXPECT_TRUE(o.tls());
  o = parse_command_line({"--data", "/d", "--listen", "0.0.0.0:80", "--insecure-plain-http"});
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_TRUE(parse_command_line({"--help"}).help);
  // Zero is a valid number of key attempts, whereas the other two limits refuse it below.
  o = parse_command_line({"--data", "/d", "--connections-per-address", "8", "--key-attempts=0",
                          "--large-bodies", "2"});
  EXPECT_EQ(o.connections_per_address, 8u);
  EXPECT_EQ(o.key_attempts, 0u);
  EXPECT_EQ(o.large_bodies, 2u);
  // The proxy address is stored in its normal form, so different spellings of one address compare
  // equal as text.
  EXPECT_EQ(parse_command_line({"--data", "/d", "--trusted-proxy", "0:0::1"}).trusted_proxy, "::1");
  EXPECT_EQ(parse_command_line({"--data", "/d"}).history_days, 30);
  // Zero has to survive as a value of its own and not fall back to the default of 30.
  EXPECT_EQ(parse_command_line({"--data", "/d", "--history-days", "0"}).history_days, 0);
  EXPECT_EQ(parse_command_line({"--data", "/d", "--history-days=365"}).history_days, 365);

  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--listen", "127.0.0.1:1"},
      {"--data"},
      {"--data", "/d", "--listen", "127.0.0.1"},
      {"--data", "/d", "--listen", "127.0.0.1:70000"},
      {"--data", "/d", "--listen", ":80"},
      {"--data", "/d", "--listen", "::1:80"},
      {"--data", "/d", "--cert", "c"},
      {"--data", "/d", "--listen", "0.0.0.0:80"},
      {"--data", "/d", "--listen", "192.168.1.5:80"},
      {"--data", "/d", "--history-days", "-1"},
      {"--data", "/d", "--history-days", "a week"},
      {"--data", "/d", "--verbose"},
      {"--data", "/d", "--connections-per-address", "0"},
      {"--data", "/d", "--connections-per-address", "513"},
      {"--data", "/d", "--key-attempts", "-1"},
      {"--data", "/d", "--large-bodies", "0"},
      {"--data", "/d", "--large-bodies", "2x"},
      {"--data", "/d", "--trusted-proxy", "proxy.local"},
  };
  for (const auto& args : bad) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_THROW(parse_command_line(args, ""), UsageError) << line;
  }
}

TEST(AccessKeyFile, ReadsKeysSkippingCommentsAndBlanksAndCreatesPrivateFiles) {
  TempDir dir;
  // Four lines with mixed line endings: a comment, a blank, a padded key and a plain one, so two
  // keys remain.
  std::ofstream(dir.path() / "keys") << "# comment\r\n\r\n  first-key  \r\nsecond\n";
  AccessKeys keys = AccessKeys::from_file(dir.path() / "keys");
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.accepts("first-key"));
  EXPECT_TRUE(keys.accepts("second"));
  // Trimming applies to the file and not to what a client sends, so "first-key " with its trailing
  // space is refused. A prefix, another case and the text of a comment are refused too.
  for (const char* wrong : {"", "first-key ", "first", "# comment", "Second"}) {
    EXPECT_FALSE(keys.accepts(wrong)) << wrong;
  }

  std::ofstream(dir.path() / "empty") << "# nothing here\n\n";
  EXPECT_THROW(AccessKeys::from_file(dir.path() / "empty"), std::runtime_error);
  EXPECT_THROW(AccessKeys::from_file(dir.path() / "absent"), std::runtime_error);

  std::filesystem::path made = dir.path() / "made";
  AccessKeys::create_file(made);
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  AccessKeys fresh = AccessKeys::from_file(made);
  EXPECT_EQ(fresh.size(), 1u);
  EXPECT_THROW(AccessKeys::create_file(made), std::runtime_error);  // never overwritten
}

TEST(Https, ServesTheProtocolWithACertificateTheClientVerifies) {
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

  ServerOptions options;
  options.data_dir = dir.path() / "data";
  options.port = 0;
  options.cert_file = dir.path() / "server.crt";
  options.key_file = dir.path() / "server.key";
  SyncServer server(options, AccessKeys({TEST_KEY}));
  server.start();
  ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);

  auto cfg = client_config(server.base_url(), TEST_KEY, dir.path() / "settings");
  // The bundle is not tied to cfg, so it has to be reset before the test can end. That is why the
  // replies are only collected here and asserted after the reset: a failing ASSERT returns at once
  // and would leave the test CA in place for later tests.
  core::set_http_ca_bundle_for_tests(dir.path() / "ca.crt");
  // "aGk=" is Base64 for "hi"; the pull must return the same text.
  core::PushRequest push{"tls", "PC-A", core::CATEGORY_PROJECT_FILES, {{"a.txt", "aGk="}}, "app"};
  auto pushed = core::api_call(*cfg, "/push", core::to_json(push), std::nullopt, 0, 30);
  auto pulled = core::api_call(
      *cfg, "/pull",
      core::to_json(core::PullRequest{"tls", "PC-A", core::CATEGORY_PROJECT_FILES, 0}),
      std::nullopt, 0, 30);
  core::set_http_ca_bundle_for_tests("");
  // Without the test CA the client refuses the certificate.
  auto untrusted = core::api_call(*cfg, "/info", core::Json::object(), std::nullopt, 0, 30);

  ASSERT_TRUE(pushed);
  EXPECT_EQ((*pushed)["saved"], 1);
  ASSERT_TRUE(pulled);
  EXPECT_EQ((*pulled)["files"][0]["content_b64"], "aGk=");
  EXPECT_FALSE(untrusted);

  options.cert_file = dir.path() / "ca.key";  // not a certificate
  // The bad certificate is refused by the constructor, before start() is called.
  EXPECT_THROW(SyncServer(options, AccessKeys({TEST_KEY})), std::runtime_error);
}

TEST(Executable, PrintsWhereItListensServesAndStopsCleanlyOnSigintAndSigterm) {
  // Each signal gets a fresh directory and process, so the key file is created anew both times.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir;
    ServerProcess server({"--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0"});
    std::string out = server.read_until("listening on ");
    out = server.read_until("\n");
    std::size_t at = out.find("listening on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    // 13 is the length of "listening on ", which leaves the bare URL up to the end of the line.
    std::string url = out.substr(at + 13, out.find('\n', at) - at - 13);
    // The key file it made on first start holds the key that the server takes.
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "data" / "api-keys")) << out;
    AccessKeys keys = AccessKeys::from_file(dir.path() / "data" / "api-keys");
    std::ifstream key_file(dir.path() / "data" / "api-keys");
    std::string line, key;
    // Keeps the last line that is neither blank nor a comment, which is the key itself.
    while (std::getline(key_file, line)) {
      if (!line.empty() && line[0] != '#') key = line;
    }
    // `out` holds both output streams up to this point. An empty key would be found at position 0
    // and fail this check as well.
    EXPECT_EQ(out.find(key), std::string::npos) << "the key must not be printed";
    auto cfg = client_config(url, key, dir.path() / "settings");
    auto info = core::api_call(*cfg, "/info", core::Json::object(), std::nullopt, 0, 30);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["status"], "running");

    kill(server.pid(), sig);
    // A signal left unhandled would show as 143 for SIGTERM or 130 for SIGINT, so 0 proves an
    // orderly exit.
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(20)), 0);
    // What the child wrote before it exited is still in the pipe and can be read after the wait.
    EXPECT_NE(server.read_until("stopped").find("tavorin-server stopped"), std::string::npos);
  }
}

TEST(Executable, HelpAndUsageErrors) {
  ServerProcess help({"--help"});
  EXPECT_NE(help.read_until("--api-key-file").find("--listen HOST:PORT"), std::string::npos);
  EXPECT_EQ(help.wait_exit(std::chrono::seconds(20)), 0);

  ServerProcess wrong({"--data", "/tmp/x", "--listen", "0.0.0.0:1"});
  EXPECT_NE(wrong.read_until("Usage").find("loopback"), std::string::npos);
  EXPECT_EQ(wrong.wait_exit(std::chrono::seconds(20)), 2);

  TempDir dir;
  // A key file named on the command line must exist. Only the default one in the data directory is
  // created on first start.
  ServerProcess no_keys({"--data", dir.path().string(), "--listen", "127.0.0.1:0", "--api-key-file",
                         (dir.path() / "missing").string()});
  EXPECT_NE(no_keys.read_until("access key file").find("access key file"), std::string::npos);
  EXPECT_EQ(no_keys.wait_exit(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace tavorin::server::testing
