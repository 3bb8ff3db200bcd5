// The desktop shell integration: context-menu entry, desktop shortcut, autostart and the
// first-run set-up. Windows: registry and a .lnk; Linux: file-manager actions and .desktop files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavorin::shell {

std::string get_exe_path();

bool is_context_menu_installed();
bool install_context_menu();  // logs "Install context menu error: {error}" on failure
bool remove_context_menu();   // logs "Remove context menu error: {error}" on failure

void setup_desktop_shortcut();
void setup_autostart();

// What the user chose in the Windows installer, which writes them to `install-choices.json`
// beside the executable: {"desktop_shortcut": false, "autostart": true}. A missing file or
// member means yes (a zip or Linux install makes both); a file that cannot be read is logged
// and means yes.
struct SetupChoices {
  bool desktop_shortcut = true;
  bool autostart = true;
};
inline constexpr const char* SETUP_CHOICES_FILE = "install-choices.json";
SetupChoices read_setup_choices(const std::filesystem::path& file);

// The first-run marker `.installed` in the settings directory `settings_dir`.
bool is_first_run(const std::filesystem::path& settings_dir);
void mark_installed(const std::filesystem::path& settings_dir);
// Context menu, and the shortcut and autostart the installer's choices allow, once; then the
// marker; logs "First-run setup completed".
void run_first_setup(const std::filesystem::path& settings_dir);

}  // namespace tavorin::shell
