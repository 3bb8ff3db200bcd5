// The first-run set-up, guarded by the marker `.installed` in the settings directory.
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/platform.h"
#include "shell/integration.h"

namespace tavorin::shell {
namespace {

// Runs the set-up steps and records with a marker file that they ran. The set-up reads the choices
// beside the executable, runs the allowed steps, each behind its own exception guard, and writes
// the marker last, whether or not a step failed. run_first_setup does not test the marker itself,
// so its caller has to ask is_first_run first.
std::filesystem::path marker(const std::filesystem::path& settings_dir) {
  return settings_dir / ".installed";
}

// A step that throws must not keep the later steps, or the program's start, from running.
template <class F>
void run_step(const char* name, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    core::log::error(std::string(name) + " error: " + e.what());
  }
}

}  // namespace

bool is_first_run(const std::filesystem::path& settings_dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a marker that is a dangling link still counts as
  // present.
  return !std::filesystem::exists(std::filesystem::symlink_status(marker(settings_dir), ec));
}

void mark_installed(const std::filesystem::path& settings_dir) {
  try {
    core::write_file_atomically(marker(settings_dir), "1", core::FileAccess::owner_only);
  } catch (const std::exception& e) {
    core::log::error(std::string("First-run marker error: ") + e.what());
  }
}

SetupChoices read_setup_choices(const std::filesystem::path& file) {
  SetupChoices choices;
  std::error_code ec;
  // An empty path or an absent file leaves both defaults true without a log line.
  if (file.empty() || !std::filesystem::exists(file, ec)) return choices;
  try {
    core::Json obj = core::parse_json(core::read_file(file));
    if (!obj.is_object()) throw std::runtime_error("not a JSON object");
    for (auto [key, value] : {std::pair{"desktop_shortcut", &choices.desktop_shortcut},
                              std::pair{"autostart", &choices.autostart}}) {
      if (!obj.contains(key)) continue;
      if (!obj[key].is_boolean())
        throw std::runtime_error(std::string(key) + " is not true or false");
      *value = obj[key].get<bool>();
    }
  } catch (const std::exception& e) {
    core::log::error("Cannot read " + file.string() + ": " + e.what());
    // A fresh value, since the loop may already have stored one member: desktop_shortcut false
    // followed by autostart 1 yields true for both.
    return SetupChoices{};
  }
  return choices;
}

void run_first_setup(const std::filesystem::path& settings_dir) {
  const std::filesystem::path exe = core::program_path();
  // An unknown program path is passed on empty, which yields the defaults.
  const SetupChoices choices =
      read_setup_choices(exe.empty() ? exe : exe.parent_path() / SETUP_CHOICES_FILE);
  if (choices.desktop_shortcut) run_step("Desktop shortcut", [] { setup_desktop_shortcut(); });
  if (choices.autostart) run_step("Autostart", [] { setup_autostart(); });
  run_step("Install context menu", [] { install_context_menu(); });
  mark_installed(settings_dir);
  core::log::info("First-run setup completed");
}

}  // namespace tavorin::shell
