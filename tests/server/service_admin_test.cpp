// Running the server as a service: the configuration file and commands, backups taken while
// pushes run, the integrity check, and certificates renewed under a running server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/digest.h"
#include "core/log.h"
#include "server/admin_commands.h"
#include "server/command_line.h"
#include "server/sqlite.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// Three levels are driven here. The parser and the admin commands are called inside the test
// process, through parse_command_line and run_admin_command, while the certificate and journal
// tests start the server as a process of its own, since they signal it by pid and read what it
// prints. The Backup tests share the fixture's options_ and server_: admin commands work on copies
// of options_, and the server is stopped before its database is edited or its data folder swapped.
// Pushed content is a pure function of its numbers, so a served copy can be checked without
// keeping what was sent.
TEST(CommandLine, ReadsCommandsAndAConfigurationFileThatTheCommandLineOverrides) {
  TempDir dir;
  std::filesystem::path conf = dir.path() / "tavorin-server.conf";
  // The lines differ in form on purpose: a comment, spaces around the equals sign or none, a value
  // in quotes that must be stripped, and a timeout in fractional seconds, where 2.5 has to come
  // out as 2500 milliseconds.
  std::ofstream(conf) << "# the service\n"
                         "data = /var/lib/t\n"
                         "listen = 0.0.0.0:8443\n"
                         "cert = \"/etc/c.pem\"\n"
                         "key=/etc/k.pem\n"
                         "api-key-file = /etc/keys\n"
                         "releases = /srv/r\n"
                         "max-body = 2048\n"
                         "head-timeout = 2.5\n"
                         "insecure-plain-http = false\n";
  ServerOptions o = parse_command_line({"--config", conf.string(), "--listen", "127.0.0.1:9"}, "");
  EXPECT_EQ(o.command, Command::serve);
  EXPECT_EQ(o.data_dir, "/var/lib/t");
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 9);
  EXPECT_EQ(o.cert_file, "/etc/c.pem");
  EXPECT_EQ(o.key_file, "/etc/k.pem");
  EXPECT_EQ(o.effective_api_key_file(), "/etc/keys");
  EXPECT_EQ(o.effective_releases_dir(), "/srv/r");
  EXPECT_EQ(o.max_body_bytes, 2048u);
  EXPECT_EQ(o.head_deadline, std::chrono::milliseconds(2500));

  // The default file is read only when nothing names the data folder or another file.
  EXPECT_EQ(parse_command_line({"keys", "list"}, conf).data_dir, "/var/lib/t");
  // Naming the data folder skips the file whole, not just its data line: its listen address must
  // not reach the port either.
  EXPECT_EQ(parse_command_line({"check", "--data", "/d"}, conf).port, DEFAULT_PORT);
  EXPECT_TRUE(parse_command_line({"check", "--data", "/d"}, conf).config_file.empty());

  // Options and plain words may mix in either order. An option consumes the word after it, so in
  // `--api-key-file /k old` the word /k is the option's value and old is left as the label.
  o = parse_command_line({"keys", "add", "laptop", "--data", "/d"}, "");
  EXPECT_EQ(o.command, Command::keys_add);
  EXPECT_EQ(o.label, "laptop");
  o = parse_command_line({"keys", "revoke", "--api-key-file", "/k", "old"}, "");
  EXPECT_EQ(o.command, Command::keys_revoke);
  EXPECT_EQ(o.label, "old");
  o = parse_command_line({"backup", "--data", "/d", "/b/copy.db"}, "");
  EXPECT_EQ(o.command, Command::backup);
  EXPECT_EQ(o.backup_file, "/b/copy.db");
  // Plain HTTP off loopback matters only to serving.
  EXPECT_EQ(parse_command_line({"check", "--data", "/d", "--listen", "0.0.0.0:80"}, "").command,
            Command::check);

  std::ofstream(dir.path() / "unknown.conf") << "data = /d\n\nverbose = 1\n";
  std::ofstream(dir.path() / "noeq.conf") << "data /d\n";
  std::ofstream(dir.path() / "flag.conf") << "data = /d\ninsecure-plain-http = maybe\n";
  std::ofstream(dir.path() / "nested.conf") << "config = /etc/other\n";
  // Each entry pairs arguments with a fragment of the message they must cause, so the wording
  // around the fragment can change without touching the table.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "--data DIR is required"},
      {{"--config", (dir.path() / "absent.conf").string()}, "cannot read"},
      {{"--config", (dir.path() / "unknown.conf").string()}, "line 3: unknown option \"verbose\""},
      {{"--config", (dir.path() / "noeq.conf").string()}, "line 1"},
      {{"--config", (dir.path() / "flag.conf").string()}, "line 2"},
      {{"--config", (dir.path() / "nested.conf").string()}, "unknown option \"config\""},
      {{"--data", "/d", "stray"}, "unexpected argument \"stray\""},
      {{"frob", "--data", "/d"}, "unknown command"},
      {{"keys", "--data", "/d"}, "keys wants"},
      {{"keys", "drop", "x", "--data", "/d"}, "keys wants"},
      {{"keys", "add", "--data", "/d"}, "want a LABEL"},
      {{"keys", "list"}, "--data DIR or --api-key-file FILE"},
      {{"keys", "add", "a", "b", "--data", "/d"}, "unexpected argument \"b\""},
      {{"backup", "--data", "/d"}, "backup wants DEST"},
      {{"backup", "/b"}, "--data DIR is required"},
      {{"check", "--data", "/d", "extra"}, "unexpected argument"},
  };
  // ADD_FAILURE does not end the test, so one accepted command line does not hide the cases after
  // it. Only UsageError is caught; another exception type escapes and fails the test. The first
  // case has no arguments, hence the test before front().
  for (const auto& [args, why] : bad) {
    try {
      parse_command_line(args, "");
      ADD_FAILURE() << "accepted: " << (args.empty() ? "" : args.front());
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

// Each pusher's batches: three files whose content names them, of varied size and bytes.
std::string content_of(int pusher, int batch, int file) {
  std::string text = "pusher " + std::to_string(pusher) + " batch " + std::to_string(batch) +
                     " file " + std::to_string(file) + "\n";
  // Whole rounds of the text plus one counter byte are added until the target size is reached, so
  // the result may run slightly past it. For pusher 0, batch 0, the text is 24 bytes and a round
  // 25: file 0 ends at exactly 2000 bytes after 80 rounds, file 1 wants 2997 and gets 3000. The
  // counter starts at a zero byte and passes 127 in longer files, so content that is cut at a NUL
  // or treated as text would show.
  std::string out;
  for (int i = 0; out.size() < static_cast<std::size_t>(2000 + 997 * file + 131 * batch); ++i) {
    out += text;
    out.push_back(static_cast<char>(i & 0xff));
  }
  return out;
}

// Each pusher has a project of its own, so batch numbers cannot collide between threads. The path
// carries batch and file, as in b12/f2, and the backup test parses both back to recompute the
// expected content. Base64 is needed because the content holds bytes that JSON text cannot carry.
std::string batch_body(int pusher, int batch) {
  core::Json files = core::Json::array();
  for (int f = 0; f < 3; ++f) {
    files.push_back({{"path", "b" + std::to_string(batch) + "/f" + std::to_string(f)},
                     {"content_b64", core::base64_encode(content_of(pusher, batch, f))}});
  }
  core::Json body = {{"project", "p" + std::to_string(pusher)},
                     {"pc_name", "PC-" + std::to_string(pusher)},
                     {"category", "project-files"},
                     {"files", files},
                     {"source", "app"}};
  return body.dump();
}

class Backup : public ServerTest {};

TEST_F(Backup, TakenDuringTwentyConcurrentPushesOpensPassesTheCheckAndServesWhatItHolds) {
  // A database of some size, so that the copy takes long enough for pushes to land meanwhile.
  std::string filler(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 7919) >> 3);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(push("filler", "project-files", {{"f" + std::to_string(i), filler}})["saved"], 1);
  }

  constexpr int PUSHERS = 20;
  std::atomic<int> landed{0};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  // Not atomic, yet free of races: each thread writes only its own element, the vector is never
  // resized, and the main thread reads it only after the joins.
  std::vector<int> batches_of(PUSHERS, 0);
  std::vector<std::thread> pushers;
  for (int p = 0; p < PUSHERS; ++p) {
    pushers.emplace_back([&, p] {
      // The flag is looked at between batches, so a push once begun is finished and counted. The
      // limit of 400 ends the threads even if the flag were never set.
      for (int b = 0; !stop && b < 400; ++b) {
        RawReply r = raw_request(server_->base_url(), "POST", "/push", batch_body(p, b), TEST_KEY);
        if (r.status != 200 || r.json["saved"] != 3) ++failed;
        // Failed pushes count as well; otherwise the wait for the first forty would never end if
        // the server refused them. The separate failure count is checked after the joins.
        ++landed;
        batches_of[p] = b + 1;
      }
    });
  }
  while (landed < 2 * PUSHERS) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  // The command runs in the test process while the server still has the same data folder in use,
  // as an administrator's shell would. The copy is named tavorin.db in a folder of its own so that
  // this folder can later serve as a data folder, both for the check and for the restarted server.
  ServerOptions admin = options_;
  admin.command = Command::backup;
  admin.backup_file = dir_.path() / "backup" / "tavorin.db";
  std::filesystem::create_directory(dir_.path() / "backup");
  std::ostringstream out, err;
  // Read right before and right after the command, so the difference counts pushes answered while
  // the copy was being made. Zero would mean that the backup shut writers out.
  int before = landed;
  int status = run_admin_command(admin, out, err);
  int during = landed - before;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  // Joined before the first ASSERT below: a failing ASSERT returns from the test at once, and
  // destroying a std::thread that is still joinable terminates the whole process.
  for (auto& t : pushers) t.join();
  ASSERT_EQ(status, 0) << err.str();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(during, 0) << "pushes waited for the backup";
  EXPECT_EQ(std::filesystem::status(admin.backup_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second backup to the same file never replaces the first.
  std::ostringstream out2, err2;
  EXPECT_EQ(run_admin_command(admin, out2, err2), 1);
  EXPECT_NE(err2.str().find("exists"), std::string::npos) << err2.str();

  ServerOptions check = options_;
  check.command = Command::check;
  check.data_dir = dir_.path() / "backup";
  std::ostringstream found, check_err;
  EXPECT_EQ(run_admin_command(check, found, check_err), 0) << found.str() << check_err.str();
  EXPECT_NE(found.str().find("no problems found"), std::string::npos) << found.str();

  // The copy, served: every batch is there whole or not at all, every file byte for byte, and
  // every batch that had landed before the backup began is there.
  server_.reset();
  options_.data_dir = dir_.path() / "backup";
  restart();
  int held_batches = 0;
  for (int p = 0; p < PUSHERS; ++p) {
    std::set<std::string> paths;
    for (const auto& [path, content] : pull_all("p" + std::to_string(p), "project-files")) {
      // For b12/f2 the slash is at 3, so two characters from 1 give 12, and the text from 5 gives
      // 2.
      int b = std::stoi(path.substr(1, path.find('/') - 1));
      int f = std::stoi(path.substr(path.find("/f") + 2));
      EXPECT_EQ(content, content_of(p, b, f)) << path;
      paths.insert(path);
    }
    // The pull above can only show what is held. Going through each batch the pusher sent finds
    // those with one or two files present, which would mean the copy caught a push half written.
    for (int b = 0; b < batches_of[p]; ++b) {
      int present = 0;
      for (int f = 0; f < 3; ++f) {
        present += paths.count("b" + std::to_string(b) + "/f" + std::to_string(f)) ? 1 : 0;
      }
      EXPECT_TRUE(present == 0 || present == 3) << "p" << p << " b" << b;
      held_batches += present == 3 ? 1 : 0;
    }
  }
  EXPECT_GE(held_batches, before - PUSHERS);  // those still in flight may be in or out
  EXPECT_EQ(pull_all("filler", "project-files").size(), 8u);
}

TEST_F(Backup, TheCheckNamesAFileWhoseContentNoLongerHasItsDigest) {
  push("proj", "project-files", {{"good.txt", "fine"}, {"bad.txt", "will rot"}});
  server_.reset();
  {
    SqliteDb db(options_.data_dir / "tavorin.db", 1000);
    // The replacement has the same length as the original, so a comparison of sizes would miss it
    // and only the digest can tell. The md5 column keeps the old value, and the cast keeps the
    // data a blob, where a bare literal would be stored as text.
    db.exec("UPDATE contents SET data = CAST('will rut' AS BLOB) WHERE md5 = '" +
            core::md5_hex("will rot") + "'");
  }
  ServerOptions check = options_;
  check.command = Command::check;
  std::ostringstream out, err;
  // The status tells outcomes apart: 0 for no problems, 3 for a check that ran and found some, 1
  // for one that could not run, as with the missing folder below.
  EXPECT_EQ(run_admin_command(check, out, err), 3) << err.str();
  EXPECT_NE(out.str().find("1 projects, 2 files"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("proj project-files bad.txt: the content does not have its recorded"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("good.txt"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("1 problems found"), std::string::npos) << out.str();

  // A mistyped folder must be reported and not created, or a later check would meet an empty data
  // folder there.
  check.data_dir = dir_.path() / "nothing-here";
  std::ostringstream none, none_err;
  EXPECT_EQ(run_admin_command(check, none, none_err), 1);
  EXPECT_NE(none_err.str().find("tavorin.db is missing"), std::string::npos) << none_err.str();
  EXPECT_FALSE(std::filesystem::exists(check.data_dir));
}

// A TLS connection that says which certificate the server showed and can send requests.
class TlsConnection {
 public:
  // Throws when the connection or the handshake fails, so a constructed object has a finished
  // handshake. The context keeps the default verify mode of a client, which lets a certificate
  // from the test's own CA through to be looked at.
  explicit TlsConnection(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot connect");
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("no TLS handshake");
  }
  ~TlsConnection() {
    // SSL_set_fd does not hand over ownership of the socket, so it is closed separately.
    SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The organisation of the certificate the server showed.
  std::string organisation() const {
    // The get1 form returns a reference the caller must free. With no certificate the text stays
    // empty, and X509_free accepts null.
    X509* cert = SSL_get1_peer_certificate(ssl_);
    char text[256] = "";
    if (cert) {
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_organizationName, text,
                                sizeof text);
    }
    X509_free(cert);
    return text;
  }

  // The status of GET /info on this connection, kept open; 0 when no whole answer came.
  int info() {
    std::string request =
        "GET /info HTTP/1.1\r\nHost: localhost\r\nX-Sync-Key: " + std::string(TEST_KEY) +
        "\r\n\r\n";
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return 0;
    std::string reply;
    char buffer[4096];
    // The connection stays open, so no end of stream marks the end of the answer; it is counted
    // instead. Once the blank line is found at head_end, the answer is whole at head_end + 4 +
    // length bytes: a head ending at 100 with a length of 20 needs 124.
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos &&
          (head_end = reply.find("\r\n\r\n")) != std::string::npos) {
        std::size_t at = reply.find("Content-Length: ");
        // The 16 skips the header's name, colon and space, and stoul stops at the line's end. A
        // match beyond the head belongs to the body and is ignored; a missing header also counts
        // as length 0.
        length = at < head_end ? std::stoul(reply.substr(at + 16)) : 0;
      }
      if (head_end != std::string::npos && reply.size() >= head_end + 4 + length) break;
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return 0;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return status_of(reply);
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

void copy_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The organisation new connections see, once it is `wanted` or after `limit`.
std::string served_within(int port, const std::string& wanted, std::chrono::seconds limit) {
  // Each round opens a new connection, because an existing one keeps the certificate of its
  // handshake. On a timeout the last organisation seen is returned, so the failed comparison shows
  // what was still served.
  auto until = std::chrono::steady_clock::now() + limit;
  std::string seen;
  while (std::chrono::steady_clock::now() < until) {
    seen = TlsConnection(port).organisation();
    if (seen == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return seen;
}

TEST(Certificates, RenewedOnSighupOrAChangedFileWithoutDroppingOpenConnections) {
  TempDir dir;
  // One CA signs two certificates for the same host that differ only in key and organisation, one
  // or two; the organisation is how the test tells which pair is in use. The steps are joined with
  // && so that a failure in one makes the final status nonzero.
  std::string script = "cd '" + dir.path().string() +
                       "' && "
                       "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
                       "-days 30 -subj '/CN=Test CA' && "
                       "printf 'subjectAltName=DNS:localhost\\n' > san.ext";
  for (const char* name : {"one", "two"}) {
    script += std::string(" && openssl req -newkey rsa:2048 -nodes -keyout ") + name +
              ".key -out " + name + ".csr -subj '/CN=localhost/O=" + name +
              "' && openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key " +
              "-CAcreateserial -out " + name + ".crt -days 30 -extfile san.ext";
  }
  ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0) << "openssl is needed";
  const std::filesystem::path cert = dir.path() / "cert.pem";
  const std::filesystem::path key = dir.path() / "key.pem";
  copy_over(dir.path() / "one.crt", cert);
  copy_over(dir.path() / "one.key", key);

  auto server =
      ServerProcess::serving(dir.path() / "data", {"--cert", cert.string(), "--key", key.string()});
  // Held through both renewals: it must go on answering, and go on reporting the certificate of
  // its own handshake.
  TlsConnection open(server->port());
  EXPECT_EQ(open.organisation(), "one");
  EXPECT_EQ(open.info(), 200);

  // What a renewal hook does: new files, then `systemctl reload` (SIGHUP).
  copy_over(dir.path() / "two.crt", cert);
  // Between the two copies the files do not match. The signal follows the second, so the reload it
  // asks for finds a complete pair.
  copy_over(dir.path() / "two.key", key);
  ::kill(server->pid(), SIGHUP);
  EXPECT_EQ(served_within(server->port(), "two", std::chrono::seconds(10)), "two");
  EXPECT_EQ(open.info(), 200) << "the open connection goes on";
  EXPECT_EQ(open.organisation(), "one");

  // A certificate without its key is refused, and the pair in use stays.
  copy_over(dir.path() / "one.crt", cert);
  ::kill(server->pid(), SIGHUP);
  // Waiting for this message first makes the next check mean something: right after the signal, a
  // new connection could see the old pair simply because the reload had not been tried yet.
  std::string out = server->read_until("Kept the certificate in use");
  EXPECT_NE(out.find("Kept the certificate in use: cannot use the certificate " + cert.string()),
            std::string::npos)
      << out;
  EXPECT_EQ(TlsConnection(server->port()).organisation(), "two");

  // The matching key arrives, with no signal: the changed files are picked up by themselves.
  copy_over(dir.path() / "one.key", key);
  EXPECT_EQ(served_within(server->port(), "one", std::chrono::seconds(10)), "one");
  EXPECT_EQ(open.info(), 200);

  ::kill(server->pid(), SIGTERM);
  EXPECT_EQ(server->wait_exit(std::chrono::seconds(10)), 0);
}

TEST(Executable, SaysNothingAlarmingAboutPlainHttpOnLoopbackAndLeavesTheTimeToTheJournal) {
  const std::string loopback =
      "Serving plain HTTP on loopback: other PCs reach it only through a TLS proxy\n";
  // systemd names the stream it gives a service's stderr in JOURNAL_STREAM.
  const std::vector<std::string> as_journal = {
      "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""};
  // In the journal round, sh sets JOURNAL_STREAM to the device and inode of its own stderr, then
  // runs the words after the script, which arrive as $0 and $@. The exec keeps the process id, so
  // the signal below reaches the server and not a shell around it.
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "terminal");
    TempDir dir;
    auto server = ServerProcess::serving(dir.path() / "data", {},
                                         journal ? as_journal : std::vector<std::string>{});
    ::kill(server->pid(), SIGTERM);
    // Reading up to the last message gathers the output of the whole run, which the search for an
    // absent warning needs.
    std::string out = server->read_until("tavorin-server stopped");
    std::size_t at = out.find(loopback);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("travel in clear"), std::string::npos) << out;
    // A message on the first line has no newline before it, so its line starts at 0. A time such
    // as 12:34:56 and a space make the 9 characters expected on a terminal.
    std::size_t line_start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    // "HH:MM:SS " before the message, or nothing.
    EXPECT_EQ(at - line_start, journal ? 0u : 9u) << out;
  }
}

}  // namespace
}  // namespace tavorin::server::testing
