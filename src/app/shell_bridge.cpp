// Forwarding to the shell subsystem.
#include "app/shell_bridge.h"

#include "shell/integration.h"

namespace tavorin::shell {

bool is_first_run(const std::filesystem::path& settings_dir) {
  return tavorin::is_first_run(settings_dir);
}
void run_first_setup(const std::filesystem::path& settings_dir) {
  tavorin::run_first_setup(settings_dir);
}
bool is_context_menu_installed() {
  return tavorin::is_context_menu_installed();
}
bool install_context_menu() {
  return tavorin::install_context_menu();
}
bool remove_context_menu() {
  return tavorin::remove_context_menu();
}

}  // namespace tavorin::shell
