// The two-PC fixture: temporary folders, the server child and each PC's environment.
#include "two_pcs.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tavorin::test {

// Creates the parent folders first, so a caller may name a file in a folder that does not exist
// yet. Existing content is replaced, and binary mode keeps "\n" as one byte on Windows too.
void write_text(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that does not exist reads as an empty string, since the unopened stream yields no
// characters; the wait in the ServerProcess constructor relies on this.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ServerProcess::ServerProcess(const std::filesystem::path& dir,
                             const std::vector<std::string>& extra_args) {
  key_ = "tk_0123456789abcdef0123456789abcdef";
  std::filesystem::create_directories(dir / "data");
  write_text(dir / "keys", key_ + "\n");
  std::filesystem::path out = dir / "server.out";
  std::vector<std::string> args{"--data",      (dir / "data").string(), "--listen",
                                "127.0.0.1:0", "--api-key-file",        (dir / "keys").string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<BackgroundProcess>(server_program(), args, EnvChanges{}, out);
  // Port 0 lets the system pick a free port, so the real address is known only from what the child
  // prints.
  const std::string marker = "listening on ";
  // Up to 1000 looks 10 ms apart, about 10 s in all.
  for (int i = 0; i < 1000; ++i) {
    std::string text = read_text(out);
    auto at = text.find(marker);
    auto end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) {
      url_ = text.substr(at + marker.size(), end - at - marker.size());
      return;
    }
    // A child that has ended is not waited for any longer.
    if (process_->finished()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("tavorin-server did not start: " + read_text(out) +
                           read_text(dir / "server.out.err"));
}

Pc::Pc(const std::filesystem::path& root_dir, const std::string& name)
    : root(root_dir),
      home(root_dir / "home"),
      settings(root_dir / "appdata" / "tavorin"),
      pc_name(name) {
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(settings);
}

EnvChanges Pc::env() const {
  // The desktop's trash of this PC is in its own home, whatever the test's environment says.
  return {{"APPDATA", (root / "appdata").string()},
          {"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local" / "share").string()}};
}

// The key is kept in the object as well as in the file, for cli() to restore it from.
void Pc::configure(const std::string& server_url, const std::string& access_key) {
  key = access_key;
  core::Json cfg = core::Json::object();
  cfg["server"] = server_url;
  cfg["api_key"] = key;
  cfg["pc_name"] = pc_name;
  cfg["projects"] = core::Json::object();
  cfg["sync_interval"] = 30;
  write_text(settings / "config.json", cfg.dump(2));
}

core::Json Pc::config() const {
  return core::parse_json(read_text(settings / "config.json"));
}

ProcessResult Pc::cli(const std::vector<std::string>& args) const {
  std::filesystem::path file = settings / "config.json";
  if (!key.empty() && std::filesystem::exists(file)) {
    core::Json cfg = config();
    // A key already in the file stays, even one that differs from the member.
    if (!cfg.contains("api_key")) {
      cfg["api_key"] = key;
      write_text(file, cfg.dump(2));
    }
  }
  return run_process(fast_pauses ? fast_pauses_cli_program() : cli_program(), args, env());
}

}  // namespace tavorin::test
