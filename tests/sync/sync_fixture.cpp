// The shared pieces of the sync tests.
#include "sync_fixture.h"

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "claude/session_dir.h"
#include "core/log.h"

namespace fs = std::filesystem;

namespace tavorin::test {

void write_text(const fs::path& file, const std::string& content) {
  // A bare file name has an empty parent path, which create_directories would reject, so the step
  // is skipped for it.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_text(const fs::path& file) {
  // One read of the whole file: the test code is built without optimisation, where a character
  // iterator costs seconds on the megabytes of a race test.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  // A file that cannot be opened reads as "", just like an empty one; a test that must tell them
  // apart checks existence as well.
  if (!in) return "";
  // The stream was opened at its end, so tellg() gives the size.
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the text to what was really read, in case the file shrank after its size was taken.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Empty folders leave no entry, so two trees that differ only in those compare equal.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file())
      out[fs::relative(e.path(), root).generic_string()] = read_text(e.path());
  }
  return out;
}

void age_files(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file())
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

core::Config make_config(const fs::path& dir, const std::string& server,
                         const std::string& pc_name) {
  fs::create_directories(dir);
  core::Json data = core::Json::object();
  data["server"] = server;
  data["api_key"] = "test-key";
  data["pc_name"] = pc_name;
  data["projects"] = core::Json::object();
  data["sync_interval"] = 30;
  return core::Config(core::SettingsFiles::in(dir), std::move(data), nullptr);
}

fs::path capture_log(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path file = dir / "test.log";
  core::log::set_stderr_copy(false);
  core::log::open(file);
  return file;
}

// The environment belongs to the whole process, so the last call wins for every simulated PC.
void use_home(const fs::path& home) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"USERPROFILE", home.wstring().c_str());
#else
  ::setenv("HOME", home.c_str(), 1);
#endif
}

// Members are initialised in the order the struct declares them, and `folder` is built from `home`
// and `project`, so those two must stay declared before it. With root /t, name A and project proj,
// the folder is /t/A/home/proj and the settings lie in /t/A/settings.
HomePc::HomePc(const fs::path& root, const std::string& server_url, const std::string& name,
               PcOptions options)
    : project(std::move(options.project)),
      home(root / name / "home"),
      folder(home / project),
      cfg(make_config(root / name / "settings", server_url, name)) {
  fs::create_directories(home);
  if (options.make_folder) fs::create_directories(folder);
}

sync::SyncResult HomePc::sync(const sync::NameRules& names, bool allow_mass_deletion) {
  // Another PC may have set the home since this one last ran.
  use();
  return sync::sync_project(cfg, project, folder, names, allow_mass_deletion);
}

fs::path HomePc::sessions() const {
  use();
  return claude::find_claude_dir(folder).first;
}

// The mask keeps the set-id and sticky bits too, so a plain 0600 compares equal only when they are
// clear.
unsigned mode_of(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions() &
                               std::filesystem::perms::mask);
}

}  // namespace tavorin::test
