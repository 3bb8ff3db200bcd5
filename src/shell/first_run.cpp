// The first-run set-up, guarded by the marker `.installed` in the settings directory.
#include <exception>
#include <string>

#include "core/atomic_file.h"
#include "core/log.h"
#include "shell/integration.h"

namespace tavorin::shell {
namespace {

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
  return !std::filesystem::exists(std::filesystem::symlink_status(marker(settings_dir), ec));
}

void mark_installed(const std::filesystem::path& settings_dir) {
  try {
    core::write_file_atomically(marker(settings_dir), "1", core::FileAccess::owner_only);
  } catch (const std::exception& e) {
    core::log::error(std::string("First-run marker error: ") + e.what());
  }
}

void run_first_setup(const std::filesystem::path& settings_dir) {
  run_step("Desktop shortcut", [] { setup_desktop_shortcut(); });
  run_step("Autostart", [] { setup_autostart(); });
  run_step("Install context menu", [] { install_context_menu(); });
  mark_installed(settings_dir);
  core::log::info("First-run setup completed");
}

}  // namespace tavorin::shell
