// A build without the shell subsystem: no first-run set-up, no context-menu entry.
#include "app/shell_bridge.h"

namespace tavorin::shell {

bool is_first_run(const std::filesystem::path&) {
  return false;
}
void run_first_setup(const std::filesystem::path&) {}
bool is_context_menu_installed() {
  return false;
}
bool install_context_menu() {
  return false;
}
bool remove_context_menu() {
  return false;
}

}  // namespace tavorin::shell
