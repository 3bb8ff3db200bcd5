// The sync engine's benchmark tool: makes a test tree, times a scan with digests, and measures
// the peak memory of a push whose batch holds a large file.
//   sync_bench make-tree DIR           about 20,000 files, 2 GB, mixed sizes
//   sync_bench scan DIR [THREADS]      scan_folder once; prints files, bytes, seconds
//   sync_bench walk DIR                the scan's walk and exclusion alone (every digest vouched
//                                      for, no file read): with the fixed lists only, then with
//                                      DIR's .tavorinignore and .gitignore files; best of 5 each
//   sync_bench push-memory [MIB]       one push of a MIB-MiB file (default 50) to a local server
//   sync_bench quiet-cpu FILES         CPU time of a sync with nothing changed, FILES small files
//   sync_bench make-files DIR N BYTES  N files of random content, BYTES in all, sizes mixed
//   sync_bench sync NAME DIR URL SETTINGS     one project sync; prints what moved
//   sync_bench import NAME PARENT URL SETTINGS  one import; prints files, bytes, seconds, MB/s
//   sync_bench grow-session MB ROUNDS  a Claude Code session of MB megabytes grown by one turn
//                                      per round, synced on one PC and then another: bytes on
//                                      the wire and time per sync, as an append and as a whole
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/wire_counter.h"
#include "claude/session_dir.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/settings.h"
#include "server/sync_server.h"
#include "sync/project_sync.h"
#include "sync/scan.h"
#include "sync/transfer.h"

namespace fs = std::filesystem;
using namespace tavorin;

namespace {

void write_random(const fs::path& file, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint64_t> block(8192);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (size > 0) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::size_t n = std::min(size, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// prefix + n + suffix, built by appending (GCC 12 warns falsely on "literal" + std::string).
std::string numbered(const char* prefix, std::size_t n, const char* suffix = "") {
  std::string s(prefix);
  s += std::to_string(n);
  s += suffix;
  return s;
}

int make_tree(const fs::path& root) {
  struct Band {
    int count;
    std::size_t lo, hi;
  };
  const Band bands[] = {{14000, 512, 16 << 10},
                        {5000, 16 << 10, 256 << 10},
                        {960, 256 << 10, 2 << 20},
                        {40, 2 << 20, 8 << 20}};
  std::vector<std::size_t> sizes;
  std::mt19937_64 rng(2026);
  for (const Band& b : bands) {
    std::uniform_int_distribution<std::size_t> d(b.lo, b.hi);
    for (int i = 0; i < b.count; ++i) sizes.push_back(d(rng));
  }
  std::shuffle(sizes.begin(), sizes.end(), rng);
  std::size_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const fs::path dir = root / numbered("d", i % 20) / numbered("e", i % 10);
    fs::create_directories(dir);
    write_random(dir / numbered("f", i, ".dat"), sizes[i], i);
    total += sizes[i];
  }
  std::cout << sizes.size() << " files, " << total << " bytes in " << root.string() << "\n";
  return 0;
}

int scan(const fs::path& root, unsigned threads) {
  const auto start = std::chrono::steady_clock::now();
  const auto files = sync::scan_folder(root, sync::ScanOptions{.digest_threads = threads}).files;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::int64_t bytes = 0;
  for (const auto& f : files) bytes += f.size;
  std::cout << files.size() << " files, " << bytes << " bytes, " << seconds << " s\n";
  return 0;
}

int walk(const fs::path& root) {
  const sync::IgnoreRules none;
  auto best_of_5 = [&](bool own_rules) {
    double best = 1e9;
    std::size_t files = 0;
    for (int i = 0; i < 5; ++i) {
      // Read afresh each time, as each sync does.
      const sync::IgnoreRules rules(root, true);
      sync::ScanOptions options{.digest_threads = 1};
      options.rules = own_rules ? &rules : &none;
      options.known_digest = [](const sync::FileEntry&) { return std::optional<std::string>("-"); };
      const auto start = std::chrono::steady_clock::now();
      files = sync::scan_folder(root, options).files.size();
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::cout << (own_rules ? "rule files: " : "fixed lists: ") << files << " files, " << best
              << " s\n";
  };
  best_of_5(false);
  best_of_5(true);
  return 0;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// A tavorin-server in a child process, so that its memory and CPU are not counted here.
struct ChildServer {
  pid_t pid = -1;
  int port = 0;
  explicit ChildServer(const fs::path& data_dir) {
    int port_pipe[2];
    if (::pipe(port_pipe) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      core::log::set_stderr_copy(false);
      server::ServerOptions options;
      options.data_dir = data_dir;
      options.port = 0;
      fs::create_directories(options.data_dir);
      server::SyncServer server(options, server::AccessKeys({"bench-key"}));
      const int bound = server.bind();
      if (::write(port_pipe[1], &bound, sizeof bound) != sizeof bound) _exit(1);
      server.run();
      _exit(0);
    }
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) throw std::runtime_error("port");
  }
  ~ChildServer() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

core::Config bench_config(const fs::path& settings, const std::string& url) {
  fs::create_directories(settings);
  core::Json data = core::Json::object();
  data["server"] = url;
  data["api_key"] = "bench-key";
  data["pc_name"] = "PC-bench";
  return core::Config(core::SettingsFiles::in(settings), std::move(data), nullptr);
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A first sync of FILES small files, then timed syncs with nothing changed.
int quiet_cpu(std::size_t files) {
  char pattern[] = "/tmp/tavorin-quiet-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  int status = 0;
  {
    ChildServer server(root / "server");
    const fs::path folder = root / "project";
    for (std::size_t i = 0; i < files; ++i) {
      const fs::path dir = folder / numbered("d", i % 50);
      fs::create_directories(dir);
      write_random(dir / numbered("f", i, ".txt"), 200, i);
    }
    core::log::set_stderr_copy(false);
    core::log::open(root / "bench.log");
    core::Config cfg = bench_config(root / "settings", server.url());
    sync::sync_project(cfg, "quiet", folder);
    std::vector<double> cpu, wall;
    for (int run = 0; run < 3; ++run) {
      const double c0 = cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      const sync::SyncResult r = sync::sync_project(cfg, "quiet", folder);
      cpu.push_back(cpu_seconds() - c0);
      wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
      if (r.pushed_files + r.pulled_files != 0) status = 1;
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::cout << files << " files: quiet sync CPU " << cpu[1] << " s (median of 3), wall "
              << wall[1] << " s\n";
  }
  fs::remove_all(root);
  return status;
}

int make_files(const fs::path& root, std::size_t n, std::size_t bytes) {
  std::mt19937_64 rng(11);
  std::vector<double> weights(n);
  double sum = 0;
  for (double& w : weights) sum += (w = 0.2 + std::exponential_distribution<double>(1.0)(rng));
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto size = static_cast<std::size_t>(weights[i] / sum * static_cast<double>(bytes));
    const fs::path dir = root / numbered("d", i % 30);
    fs::create_directories(dir);
    write_random(dir / numbered("f", i, ".bin"), size, i + 1);
    total += size;
  }
  std::cout << n << " files, " << total << " bytes in " << root.string() << "\n";
  return 0;
}

// Bytes this process read and wrote through system calls, sockets included: an upper bound of
// what crossed the network.
long long io_bytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0, total = 0;
  while (in >> key >> value) {
    if (key == "rchar:" || key == "wchar:") total += value;
  }
  return total;
}

core::Config settings_for(const fs::path& settings, const std::string& url) {
  core::log::set_stderr_copy(false);
  fs::create_directories(settings);
  core::log::open(settings / "app.log");
  return bench_config(settings, url);
}

int one_sync(const std::string& name, const fs::path& folder, const std::string& url,
             const fs::path& settings) {
  core::Config cfg = settings_for(settings, url);
  const long long io0 = io_bytes();
  const auto t0 = std::chrono::steady_clock::now();
  const sync::SyncResult r = sync::sync_project(cfg, name, folder);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << sync::to_text(r) << " in " << s << " s; process I/O " << io_bytes() - io0
            << " bytes (sockets and files)\n";
  return r.left_over == 0 ? 0 : 1;
}

int one_import(const std::string& name, const fs::path& parent, const std::string& url,
               const fs::path& settings) {
  core::Config cfg = settings_for(settings, url);
  const auto t0 = std::chrono::steady_clock::now();
  const sync::ImportResult r = sync::import_project(cfg, name, parent);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(r.destination)) {
    if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
  }
  std::cout << r.project_files << " files, " << bytes << " bytes in " << s
            << " s = " << static_cast<double>(bytes) / 1e6 / s << " MB/s; left over " << r.left_over
            << "\n";
  return r.left_over == 0 ? 0 : 1;
}

int push_memory(std::size_t mib) {
  char pattern[] = "/tmp/tavorin-push-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  auto server = std::make_unique<ChildServer>(root / "server");

  // The walk takes a folder's files before its sub-folders: three small files, then the large
  // one, which closes the batch, so one request carries all four.
  const fs::path folder = root / "project";
  fs::create_directories(folder / "assets");
  std::size_t raw = 0;
  for (int i = 0; i < 3; ++i) {
    write_random(folder / numbered("small", i), 100 << 10, 10 + i);
    raw += 100 << 10;
  }
  write_random(folder / "assets" / "big.bin", mib << 20, 1);
  raw += mib << 20;
  core::log::set_stderr_copy(false);
  core::log::open(root / "bench.log");
  core::Config cfg = bench_config(root / "settings", server->url());

  const long baseline = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) from here
  const std::int64_t saved = sync::push_files(cfg, "bench", folder);
  const long peak = status_kib("VmHWM:");

  server.reset();
  fs::remove_all(root);
  const double above = static_cast<double>(peak - baseline) / 1024.0;
  const double raw_mib = static_cast<double>(raw) / (1 << 20);
  std::cout << "saved " << saved << " files; batch raw " << raw_mib << " MiB; baseline "
            << baseline / 1024.0 << " MiB; peak " << peak / 1024.0 << " MiB; above baseline "
            << above << " MiB = " << above / raw_mib << " x the batch\n";
  return saved > 0 ? 0 : 1;
}

// One turn of a conversation in Claude Code's line form: the user's line and the assistant's
// answer, about 6 KB together.
std::string session_turn(const std::string& session, int n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  auto words = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) {
      for (std::size_t i = 3 + rng() % 8; i > 0; --i) text += static_cast<char>('a' + rng() % 26);
      text += ' ';
    }
    return text;
  };
  // Built by appending: GCC 12 at -O3 warns wrongly on "literal" + temporary.
  std::string user = "u";
  user += std::to_string(n);
  std::string out = R"({"type":"user","uuid":")";
  out += user;
  out += R"(","parentUuid":)";
  if (n > 0) {
    out += "\"a";
    out += std::to_string(n - 1);
    out += "\"";
  } else {
    out += "null";
  }
  out += R"(,"sessionId":")";
  out += session;
  out += R"(","message":{"role":"user","content":")";
  out += words(600);
  out += "\"}}\n";
  out += R"({"type":"assistant","uuid":"a)";
  out += std::to_string(n);
  out += R"(","parentUuid":")";
  out += user;
  out += R"(","sessionId":")";
  out += session;
  out += R"(","message":{"role":"assistant","content":[{"type":"text","text":")";
  out += words(5400);
  out += "\"}]}}\n";
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// PC A grows the session and syncs, PC B syncs: once as an append, once with the first byte
// changed too, which no append can carry, so the whole file moves as it did before appends.
int grow_session(std::size_t megabytes, int rounds) {
  char pattern[] = "/tmp/tavorin-grow-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  int status = 0;
  {
    ChildServer server(root / "server");
    test::WireCounter wire(server.port);
    core::log::set_stderr_copy(false);
    core::log::open(root / "bench.log");
    struct Pc {
      fs::path home, folder;
      core::Config cfg;
      sync::SyncResult sync() {
        ::setenv("HOME", home.c_str(), 1);
        return sync::sync_project(cfg, "grow", folder);
      }
    };
    Pc a{root / "a", root / "a" / "grow", bench_config(root / "a" / "settings", wire.url())};
    Pc b{root / "b", root / "b" / "grow", bench_config(root / "b" / "settings", wire.url())};
    for (Pc* pc : {&a, &b}) fs::create_directories(pc->folder);
    const std::string id = "3c1f0000-1111-4222-8333-444455556666";
    ::setenv("HOME", a.home.c_str(), 1);
    const fs::path file_a = claude::find_claude_dir(a.folder).first / (id + ".jsonl");
    fs::create_directories(file_a.parent_path());
    std::string session;
    int turns = 0;
    while (session.size() < megabytes * 1'000'000) session += session_turn(id, turns++);
    core::write_file_atomically(file_a, session);
    a.sync();
    b.sync();
    ::setenv("HOME", b.home.c_str(), 1);
    const fs::path file_b = claude::find_claude_dir(b.folder).first / (id + ".jsonl");
    for (const bool as_append : {true, false}) {
      std::vector<double> wire_kb, push_s, pull_s;
      for (int r = 0; r < rounds; ++r) {
        const std::string turn = session_turn(id, turns++);
        session += turn;
        if (!as_append) session[0] = session[0] == '{' ? ' ' : '{';
        core::write_file_atomically(file_a, session);
        const std::uint64_t w0 = wire.total();
        const auto t0 = std::chrono::steady_clock::now();
        const sync::SyncResult up = a.sync();
        const auto t1 = std::chrono::steady_clock::now();
        const sync::SyncResult down = b.sync();
        const auto t2 = std::chrono::steady_clock::now();
        wire_kb.push_back(static_cast<double>(wire.total() - w0) / 1000.0);
        push_s.push_back(std::chrono::duration<double>(t1 - t0).count());
        pull_s.push_back(std::chrono::duration<double>(t2 - t1).count());
        ::setenv("HOME", b.home.c_str(), 1);
        if (up.pushed_claude != 1 || down.pulled_claude != 1 ||
            core::read_file(file_b) != session) {
          status = 1;
        }
      }
      std::cout << (as_append ? "append" : "whole ") << ": " << session.size() / 1'000'000.0
                << " MB session, one turn of about " << session_turn(id, 0).size()
                << " bytes; wire per round (push + pull) " << median(wire_kb) << " KB; push sync "
                << median(push_s) * 1000 << " ms; pull sync " << median(pull_s) * 1000
                << " ms (medians of " << rounds << ")\n";
    }
  }
  fs::remove_all(root);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "make-tree") return make_tree(args[1]);
    if ((args.size() == 2 || args.size() == 3) && args[0] == "scan") {
      return scan(args[1], args.size() == 3 ? static_cast<unsigned>(std::stoul(args[2])) : 0);
    }
    if (args.size() == 2 && args[0] == "walk") return walk(args[1]);
    if (args.size() == 2 && args[0] == "quiet-cpu") return quiet_cpu(std::stoul(args[1]));
    if (args.size() == 4 && args[0] == "make-files") {
      return make_files(args[1], std::stoul(args[2]), std::stoul(args[3]));
    }
    if (args.size() == 5 && args[0] == "sync") return one_sync(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "import") {
      return one_import(args[1], args[2], args[3], args[4]);
    }
    if (args.size() == 3 && args[0] == "grow-session") {
      return grow_session(std::stoul(args[1]), std::stoi(args[2]));
    }
    if ((args.size() == 1 || args.size() == 2) && args[0] == "push-memory") {
      return push_memory(args.size() == 2 ? std::stoul(args[1]) : 50);
    }
  } catch (const std::exception& e) {
    std::cerr << "sync_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: sync_bench make-tree DIR | scan DIR [THREADS] | walk DIR | "
               "push-memory [MIB] | "
               "quiet-cpu FILES | make-files DIR N BYTES | sync NAME DIR URL SETTINGS | "
               "import NAME PARENT URL SETTINGS | grow-session MB ROUNDS\n";
  return 2;
}
