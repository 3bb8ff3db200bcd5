// The shell integration as the application uses it: first-run set-up and the context-menu
// entry. Forwards to the shell subsystem where it is built.
#pragma once

#include <filesystem>

namespace tavorin::shell {

bool is_first_run(const std::filesystem::path& settings_dir);
void run_first_setup(const std::filesystem::path& settings_dir);
bool is_context_menu_installed();
bool install_context_menu();
bool remove_context_menu();

}  // namespace tavorin::shell
