// The in-process server fixture and raw-request helper.
#include "server_fixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/digest.h"
#include "core/log.h"

// Gives the tests three ways to reach a server. ServerTest runs a SyncServer inside the test
// process and talks to it through a client Config; ServerProcess spawns the real executable and
// learns its address from what it prints; RawConnection is a bare socket for bytes an HTTP client
// would not send. Servers listen on port 0, so the address is known only after the start, and
// whatever depends on it is built afterwards. Failures of the harness itself are mostly thrown as
// std::runtime_error, while refusals by the server are returned for the test to judge.
extern char** environ;

namespace tavorin::server::testing {

// The Config names PC-A and no projects. A test that plays another machine puts that name in the
// request body, as pull_all does with PC-B.
std::unique_ptr<core::Config> client_config(const std::string& server_url, const std::string& key,
                                            const std::filesystem::path& settings_dir) {
  core::Json data = core::Json::object();
  data["server"] = server_url;
  data["api_key"] = key;
  data["pc_name"] = "PC-A";
  data["projects"] = core::Json::object();
  data["sync_interval"] = 30;
  return std::make_unique<core::Config>(core::SettingsFiles::in(settings_dir), data, nullptr);
}

// An HTTP error status is a normal result here; only a failed transport throws. Without a key the
// header is left out altogether, which is a different request from one with an empty key. A GET
// ignores `body`.
RawReply raw_request(const std::string& base_url, const std::string& method,
                     const std::string& path, const std::string& body,
                     const std::optional<std::string>& key) {
  httplib::Client client(base_url);
  client.set_read_timeout(30, 0);
  httplib::Headers headers;
  if (key) headers.emplace("X-Sync-Key", *key);
  httplib::Result result = method == "GET" ? client.Get(path, headers)
                                           : client.Post(path, headers, body, "application/json");
  if (!result)
    throw std::runtime_error("raw request failed: " + httplib::to_string(result.error()));
  RawReply reply;
  reply.status = result->status;
  reply.body = result->body;
  // With exceptions turned off a bad body parses to a discarded value, which is turned into null
  // so that a test can still check the status of a non-JSON reply.
  reply.json = core::Json::parse(reply.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  return reply;
}

// Returns 2 * 256 + 10007 = 10519 bytes. The generator has a fixed seed, so the content is the
// same in every run and a failure can be repeated.
std::string bytes_of_all_values() {
  std::string out;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  }
  std::mt19937 random(7);
  for (int i = 0; i < 10007; ++i) out.push_back(static_cast<char>(random() & 0xff));
  return out;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& launcher) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error share one pipe, so read_until sees log lines and error
  // messages in a single stream.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> all = launcher;
  all.push_back(TAVORIN_BINARY_DIR "/src/server/tavorin-server");
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, which therefore must be complete before this loop
  // and outlive the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The spawn searches PATH, so a launcher can be given by its bare name; argv[0] is then the
  // launcher and the server's path becomes one of its arguments.
  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end. While it stayed open, read would never report end of file
  // after the child exits, and read_until would hang.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start tavorin-server");
}

ServerProcess::~ServerProcess() {
  // wait_exit sets pid_ to -1 once it has reaped the child. The test matters because kill with -1
  // signals every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
}

std::unique_ptr<ServerProcess> ServerProcess::serving(const std::filesystem::path& data_dir,
                                                      const std::vector<std::string>& extra,
                                                      const std::vector<std::string>& launcher) {
  std::filesystem::create_directories(data_dir.parent_path());
  // For data in x/data the key file is x/data.keys, outside the directory the server manages.
  std::filesystem::path keys = data_dir.parent_path() / (data_dir.filename().string() + ".keys");
  std::ofstream(keys) << TEST_KEY << "\n";
  std::vector<std::string> args = {"--data",      data_dir.string(), "--listen",
                                   "127.0.0.1:0", "--api-key-file",  keys.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto server = std::make_unique<ServerProcess>(args, launcher);
  const std::string marker = "listening on ";
  std::string out = server->read_until(marker);
  out = server->read_until("\n");
  std::size_t at = out.find(marker);
  // Carries npos over when the marker is missing, so the one test below covers both a missing
  // marker and a missing address.
  std::size_t colon = at == std::string::npos ? at : out.find("127.0.0.1:", at);
  if (colon == std::string::npos) throw std::runtime_error("tavorin-server did not start: " + out);
  server->url_ = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  server->port_ = std::stoi(out.substr(colon + 10));
  return server;
}

// Output gathers in output_ and is never cleared, so a marker that arrived during an earlier call
// is found without reading. At end of file the text so far is returned without the marker, and the
// caller has to check for it.
std::string ServerProcess::read_until(const std::string& marker) {
  char buffer[4096];
  while (output_.find(marker) == std::string::npos) {
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return output_;
}

int ServerProcess::wait_exit(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

namespace {

std::int64_t status_kilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that starts the same. stoll skips the
    // padding and stops before the unit, so "VmRSS:   5120 kB" gives 5120, which the callers turn
    // into 5242880 bytes.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

}  // namespace

std::int64_t ServerProcess::rss_bytes() const {
  return status_kilobytes(pid_, "VmRSS") * 1024;
}

// The kernel's high-water mark, so a short peak between two calls is still seen.
std::int64_t ServerProcess::peak_rss_bytes() const {
  return status_kilobytes(pid_, "VmHWM") * 1024;
}

RawConnection::RawConnection(int port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      throw std::runtime_error(std::string("cannot bind to ") + source);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::read_all(std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (true) {
    // The time left is worked out again in each round against a fixed end, so a peer that trickles
    // bytes cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Data that arrives is read and thrown away, because the end of the stream shows only once
// everything before it has been taken. A peer that keeps sending until the limit counts as not
// closed.
bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

int status_of(const std::string& reply) {
  // "HTTP/1.1 " is 9 characters and the code 3, so a shorter reply has no full code. "HTTP/1.1 400
  // Bad Request" gives 400.
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

void ServerTest::SetUp() {
  core::log::set_stderr_copy(false);
  options_.data_dir = dir_.path() / "data";
  options_.releases_dir = dir_.path() / "releases";
  options_.port = 0;
  restart();
}

void ServerTest::restart() {
  // The old server must be gone before the new one opens the same data directory; the assignment
  // alone would build the new one first.
  server_.reset();
  server_ = std::make_unique<SyncServer>(options_, AccessKeys({"other-key", TEST_KEY}));
  server_->start();
  // Port 0 can give a different port after each start, so the old Config would point at the wrong
  // address.
  cfg_ = client_config(server_->base_url(), TEST_KEY, dir_.path() / "settings");
}

void ServerTest::TearDown() {
  server_.reset();
}

std::optional<core::Json> ServerTest::call(const std::string& endpoint, const core::Json& data) {
  return core::api_call(*cfg_, endpoint, data, std::nullopt, 0, 60);
}

core::Json ServerTest::push(const std::string& project, const std::string& category,
                            const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& pc_name, const std::string& source) {
  core::PushRequest request{project, pc_name, category, {}, source};
  for (const auto& [path, content] : files) {
    request.files.push_back(core::FilePayload{path, core::base64_encode(content)});
  }
  auto reply = call("/push", core::to_json(request));
  // A failed call becomes a null Json, so a check such as push(...)["saved"] fails by comparison
  // without a crash.
  return reply ? *reply : core::Json();
}

std::vector<std::pair<std::string, std::string>> ServerTest::pull_all(const std::string& project,
                                                                      const std::string& category,
                                                                      const std::string& pc_name) {
  std::vector<std::pair<std::string, std::string>> out;
  std::int64_t offset = 0;
  // The cap ends the loop if the server never stops announcing more pages.
  for (int page = 0; page < 1000; ++page) {
    auto reply =
        call("/pull", core::to_json(core::PullRequest{project, pc_name, category, offset}));
    if (!reply) throw std::runtime_error("pull failed");
    for (const core::Json& f : (*reply)["files"]) {
      auto content = core::base64_decode_strict(f["content_b64"].get<std::string>());
      if (!content) throw std::runtime_error("pulled content is not Base64");
      out.emplace_back(f["path"].get<std::string>(), *content);
    }
    // next_offset is tested along with has_more because get would throw on a missing number.
    if (!core::counts_as_set(*reply, "has_more") || !core::counts_as_set(*reply, "next_offset"))
      break;
    offset = (*reply)["next_offset"].get<std::int64_t>();
  }
  return out;
}

std::vector<core::ServerProject> ServerTest::projects(bool app_only) {
  auto reply = call(app_only ? "/projects?app_only=true" : "/projects");
  // Throws so that a failed call is not mistaken for a server without projects.
  if (!reply) throw std::runtime_error("listing failed");
  return core::server_projects_from(*reply);
}

}  // namespace tavorin::server::testing
