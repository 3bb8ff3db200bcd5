// Shared pieces of the sync tests: a temporary folder, small file helpers, a simulated PC.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "../support/temp_dir.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "sync/project_sync.h"

namespace tavorin::test {

void write_text(const std::filesystem::path& file, const std::string& content);
std::string read_text(const std::filesystem::path& file);

// A settings object for one simulated PC whose settings folder is `dir`, talking to `server`.
// No secret store: the tests never save an access key.
core::Config make_config(const std::filesystem::path& dir, const std::string& server,
                         const std::string& pc_name = "PC-test");

// Sends the log to a file of its own and returns the path; the lines are read with read_text.
std::filesystem::path capture_log(const std::filesystem::path& dir);

// Every file below `root`, by its path relative to `root` ('/'-separated), with its content.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// Dates every file below `root` an hour back, as in a project not touched just now: its scan
// records then vouch for the files, and a sync in step may be quiet.
void age_files(const std::filesystem::path& root);

// The permission bits of `p`, links followed, as a number such as 0600.
unsigned mode_of(const std::filesystem::path& p);

// Makes `home` the folder that Claude Code's data is looked up under (HOME on Linux,
// USERPROFILE on Windows).
void use_home(const std::filesystem::path& home);

// What a simulated PC holds besides its home and its settings: one project, `project`, in the
// folder `home`/`project`, made at once unless the test leaves it to an import or makes it.
struct PcOptions {
  std::string project = "proj";
  bool make_folder = true;
};

// One simulated PC: a home folder and a settings folder of its own under `root`/`name`.
// Claude Code's folders are found through the home, so every step of a PC runs after use();
// sync(), sessions() and trash() call it themselves.
struct HomePc {
  HomePc(const std::filesystem::path& root, const std::string& server_url, const std::string& name,
         PcOptions options = {});
  void use() const { use_home(home); }
  // Syncs the project with the server the settings name.
  sync::SyncResult sync(const sync::NameRules& names = sync::this_pc_name_rules(),
                        bool allow_mass_deletion = false);
  // The folder of the project's Claude Code sessions on this PC.
  std::filesystem::path sessions() const;
  // This PC's trash (the freedesktop one, under its home).
  std::filesystem::path trash() const { return home / ".local" / "share" / "Trash"; }

  std::string project;
  std::filesystem::path home;
  std::filesystem::path folder;
  core::Config cfg;
};

#ifndef _WIN32
// The process's umask is `mask` while the object lives; the old one comes back after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};
#endif

}  // namespace tavorin::test
