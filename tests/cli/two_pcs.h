// Two simulated PCs (each its own settings folder and home folder) and a real tavorin-server on
// loopback, for driving tavorin-cli end to end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "child_process.h"
#include "core/json_text.h"

namespace tavorin::test {

void write_text(const std::filesystem::path& file, const std::string& content);
std::string read_text(const std::filesystem::path& file);

// tavorin-server on 127.0.0.1 with a free port and one access key, in `dir`, given
// `extra_args` beside those.
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& dir,
                         const std::vector<std::string>& extra_args = {});
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  std::string url_;
  std::unique_ptr<BackgroundProcess> process_;
};

// One PC: APPDATA and HOME of its own under `root`.
struct Pc {
  Pc(const std::filesystem::path& root, const std::string& pc_name);

  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path settings;  // APPDATA/tavorin
  std::string pc_name;

  EnvChanges env() const;
  // Writes config.json for `server_url` and `key`, with no projects.
  void configure(const std::string& server_url, const std::string& key);
  core::Json config() const;
  // Runs tavorin-cli as this PC. The key is put back into config.json first: the program moves
  // it to the secret store, which every test of a run shares, so no test relies on what the
  // store holds.
  ProcessResult cli(const std::vector<std::string>& args) const;

  std::string key;
  // Runs the program whose request pauses are short (fast_pauses_cli_program), for a test of
  // what follows failed requests.
  bool fast_pauses = false;
};

}  // namespace tavorin::test
