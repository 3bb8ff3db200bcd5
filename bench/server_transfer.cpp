// Push and pull of 200 MB in 1,000 files through tavorin-server over loopback: the program's
// own client (Base64, JSON, api_call on libcurl) against curl sending the very same request
// bodies, in the same run, to the same server.
//
//   server_transfer_bench [ROUNDS]     (default 3; needs curl on PATH)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/protocol.h"
#include "core/settings.h"

// Times pushes and pulls of the same files by the program's own client and by a curl process,
// against one server child on loopback. main starts the server, reads its address from the first
// line of its output, and makes the contents and the request bodies before the rounds begin. Each
// push is preceded by deleting the project, and the pulls then read what the last push left. The
// client's pull records the page offsets from which curl's pull requests are built, so it must run
// once before curl pulls. Times are gathered per round and their medians printed as rates.
extern char** environ;

namespace fs = std::filesystem;
using namespace tavorin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 1000;
constexpr std::size_t FILE_BYTES = 200 * 1024 * 1024 / FILES;
// 1000 files of 209,715 bytes make 209,715,000 raw bytes. The pull is checked against this sum and
// all rates are computed from it, not from the larger Base64 text on the wire.
constexpr std::size_t TOTAL = FILES * FILE_BYTES;
constexpr const char* KEY = "bench-key";
constexpr const char* PROJECT = "bench";

struct Child {
  pid_t pid = -1;
  // Stays -1 unless spawn was asked to capture; otherwise the read end of the child's stdout.
  int out = -1;
};

// Starts a program found through PATH and returns without waiting, so the caller owes a wait_for.
// args is taken by value because argv needs writable char pointers, which point into this copy.
// With an empty log the child shares our stderr, where curl's errors then appear.
Child spawn(std::vector<std::string> args, bool capture, const std::string& log = "") {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    // The parent must give up its write end: otherwise a reader would never see end of file when
    // the child exits, and main's wait for the banner could hang.
    close(fds[1]);
    child.out = fds[0];
  }
  // posix_spawnp returns an error number instead of setting errno. It is looked at only now, so
  // that the file actions are released on failure too.
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return child;
}

int wait_for(const Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status (0 to 255) can equal, so callers
  // testing for 0 see it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller keeps the order of rounds. v must not be empty; with an even
// count the upper middle is taken, for 4 values the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Batches closed as the client closes them: at 50 files or once 5 MiB of raw content is in.
std::vector<std::vector<int>> batches() {
  std::vector<std::vector<int>> out(1);
  std::size_t bytes = 0;
  for (int i = 0; i < FILES; ++i) {
    out.back().push_back(i);
    bytes += FILE_BYTES;
    // The bytes close a batch here, at 26 files: the first holds indexes 0 to 25, and 1000 files
    // give 39 batches.
    if (out.back().size() == 50 || bytes >= 5242880) {
      out.emplace_back();
      bytes = 0;
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// curl sends each body from a file, all requests of a run in one process over one
// connection, as a client would.
double run_curl(const std::string& url, const std::vector<fs::path>& bodies,
                const fs::path& config) {
  {
    // The inner block closes cfg, and so flushes it, before curl is started to read it.
    std::ofstream cfg(config);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      // "next" starts a new request with fresh options, which is why the headers and flags are
      // written again for each body.
      if (i) cfg << "next\n";
      cfg << "url = \"" << url << "\"\n"
          << "header = \"X-Sync-Key: " << KEY << "\"\n"
          << "header = \"Content-Type: application/json\"\n"
          << "data-binary = \"@" << bodies[i].string() << "\"\n"
          << "output = \"/dev/null\"\n"
          << "fail\nsilent\nshow-error\n";
    }
  }
  // The time includes starting the curl process and its reading of the config, but not the writing
  // of it.
  auto start = Clock::now();
  Child curl = spawn({"curl", "-K", config.string()}, false);
  int rc = wait_for(curl);
  double s = seconds_since(start);
  if (rc != 0) throw std::runtime_error("curl failed with status " + std::to_string(rc));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so "abc", "0" and "-2" all become one round; the
  // medians need at least one.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string pattern = (fs::temp_directory_path() / "tavorin-transfer-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  // The temporary stream is closed at the end of the statement, so the key is on file before the
  // server starts.
  std::ofstream(dir / "keys") << KEY << "\n";
  core::log::set_stderr_copy(false);

  // Port 0 lets the system choose a free port; the real one is known only from the line the server
  // prints.
  Child server = spawn({TAVORIN_SERVER_EXE, "--data", (dir / "data").string(), "--listen",
                        "127.0.0.1:0", "--api-key-file", (dir / "keys").string()},
                       true, (dir / "server.log").string());
  std::string banner;
  // Read byte by byte up to the first newline. End of file stops the loop as well, which is how a
  // server that exits early is noticed.
  char c;
  while (banner.find('\n') == std::string::npos && read(server.out, &c, 1) == 1) banner += c;
  std::size_t at = banner.find("http://");
  if (at == std::string::npos) {
    std::fprintf(stderr, "server did not start: %s\n", banner.c_str());
    return 1;
  }
  std::string base = banner.substr(at, banner.find('\n') - at);

  core::Json data = core::Json::object();
  data["server"] = base;
  data["api_key"] = KEY;
  core::Config cfg(core::SettingsFiles::in(dir / "settings"), data, nullptr);

  // The fixed seed gives the same contents in each run of the benchmark.
  std::mt19937_64 random(42);
  std::vector<std::string> contents(FILES, std::string(FILE_BYTES, '\0'));
  std::vector<std::string> paths(FILES);
  for (int i = 0; i < FILES; ++i) {
    for (std::size_t b = 0; b + 8 <= FILE_BYTES; b += 8) {
      std::uint64_t v = random();
      std::memcpy(contents[i].data() + b, &v, 8);
    }
    char name[64];
    std::snprintf(name, sizeof name, "src/m%02d/file%04d.bin", i % 37, i);
    paths[i] = name;
  }
  const auto groups = batches();

  // The client's push: Base64 and the request object built per batch, then api_call.
  auto tavorin_push = [&] {
    auto start = Clock::now();
    for (const auto& group : groups) {
      core::PushRequest request{PROJECT, "PC-A", core::CATEGORY_PROJECT_FILES, {}, "app"};
      // Base64 turns each 209,715-byte file into 279,620 characters, so a full batch of 26 carries
      // about 7.3 MB of text.
      for (int i : group) request.files.push_back({paths[i], core::base64_encode(contents[i])});
      auto reply = core::api_call(cfg, "/push", core::to_json(request), std::nullopt, 0, 90);
      if (!reply || !core::counts_as_set(*reply, "ok")) throw std::runtime_error("push refused");
    }
    return seconds_since(start);
  };
  // The client's pull: api_call per page (reply parsed) and every file decoded.
  std::vector<std::int64_t> offsets;
  auto tavorin_pull = [&] {
    // Filled anew by each pull; curl's pull uses the list from the latest one.
    offsets.clear();
    std::size_t bytes = 0;
    std::int64_t offset = 0;
    auto start = Clock::now();
    while (true) {
      // Noted before the request, so the list starts with 0 and ends with the last page's offset:
      // one entry per page.
      offsets.push_back(offset);
      auto reply = core::api_call(
          cfg, "/pull",
          core::to_json(core::PullRequest{PROJECT, "PC-B", core::CATEGORY_PROJECT_FILES, offset}),
          std::nullopt, 0, 90);
      if (!reply) throw std::runtime_error("pull failed");
      for (const core::Json& f : (*reply)["files"]) {
        bytes += core::base64_decode_strict(f["content_b64"].get_ref<const std::string&>())->size();
      }
      if (!core::counts_as_set(*reply, "has_more") || !core::counts_as_set(*reply, "next_offset"))
        break;
      offset = (*reply)["next_offset"].get<std::int64_t>();
    }
    double s = seconds_since(start);
    // Checked after the clock is read; a lost or doubled file changes the sum and stops the
    // benchmark.
    if (bytes != TOTAL) throw std::runtime_error("pull returned " + std::to_string(bytes));
    return s;
  };
  auto remove_project = [&] {
    // The reply is ignored: before the first push there is no such project to delete.
    core::api_call(cfg, "/project/delete", core::Json{{"project", PROJECT}}, std::nullopt, 0, 90);
  };

  // The same bodies on disk for curl, written once (outside the timing).
  std::vector<fs::path> push_bodies;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    core::PushRequest request{PROJECT, "PC-A", core::CATEGORY_PROJECT_FILES, {}, "app"};
    for (int i : groups[g]) request.files.push_back({paths[i], core::base64_encode(contents[i])});
    push_bodies.push_back(dir / ("push" + std::to_string(g) + ".json"));
    std::ofstream(push_bodies.back(), std::ios::binary)
        << core::json_compact_ascii(core::to_json(request));
  }

  // Seconds per round: tp and cp for pushes by tavorin and curl, tl and cl for pulls in the same
  // order.
  std::vector<double> tp, cp, tl, cl;
  // The order of the two clients alternates from round to round, so that neither always
  // meets the database right after the deletion of the other's data.
  for (int r = 0; r < rounds; ++r) {
    auto push_tavorin = [&] {
      // The deletion comes before the timed call, so it is not counted in the push.
      remove_project();
      tp.push_back(tavorin_push());
    };
    auto push_curl = [&] {
      remove_project();
      cp.push_back(run_curl(base + "/push", push_bodies, dir / "curl-push.cfg"));
    };
    if (r % 2 == 0) {
      push_tavorin();
      push_curl();
    } else {
      push_curl();
      push_tavorin();
    }
    auto pull_curl = [&] {
      std::vector<fs::path> pull_bodies;
      for (std::size_t p = 0; p < offsets.size(); ++p) {
        pull_bodies.push_back(dir / ("pull" + std::to_string(p) + ".json"));
        std::ofstream(pull_bodies.back(), std::ios::binary)
            << core::json_compact_ascii(core::to_json(
                   core::PullRequest{PROJECT, "PC-B", core::CATEGORY_PROJECT_FILES, offsets[p]}));
      }
      // curl writes the replies to /dev/null, while the client's time also includes parsing and
      // decoding them.
      cl.push_back(run_curl(base + "/pull", pull_bodies, dir / "curl-pull.cfg"));
    };
    // offsets is empty until the client has pulled once, so the first round cannot let curl go
    // first.
    if (r == 0) {
      tl.push_back(tavorin_pull());  // learns the page offsets that curl then asks for
      pull_curl();
    } else if (r % 2 == 0) {
      tl.push_back(tavorin_pull());
      pull_curl();
    } else {
      pull_curl();
      tl.push_back(tavorin_pull());
    }
    std::printf("round %d: push tavorin %.2f s, curl %.2f s; pull tavorin %.2f s, curl %.2f s\n",
                r + 1, tp.back(), cp.back(), tl.back(), cl.back());
  }

  auto mbs = [](double s) { return TOTAL / 1e6 / s; };
  std::printf("\n%d files, %.1f MB, %zu push batches, %zu pull pages; median of %d rounds\n", FILES,
              TOTAL / 1e6, groups.size(), offsets.size(), rounds);
  // The ratio divides curl's time by ours, which makes it a ratio of speeds: 1.0 s against 1.25 s
  // gives 0.80.
  std::printf("push: tavorin %7.1f MB/s   curl %7.1f MB/s   ratio tavorin/curl %.2f\n",
              mbs(median(tp)), mbs(median(cp)), median(cp) / median(tp));
  std::printf("pull: tavorin %7.1f MB/s   curl %7.1f MB/s   ratio tavorin/curl %.2f\n",
              mbs(median(tl)), mbs(median(cl)), median(cl) / median(tl));

  kill(server.pid, SIGTERM);
  // Waits for the server to end before its data folder is deleted, so that it is not still writing
  // there.
  wait_for(server);
  fs::remove_all(dir);
  return 0;
}
