// Linux equivalents of the Windows shell entries: file-manager actions for the context menu
// (Dolphin service menu, Nautilus and Nemo scripts), a launcher on the desktop and an XDG
// autostart entry.
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "shell/desktop_entry.h"
#include "shell/desktop_folder.h"
#include "shell/exe_path.h"
#include "shell/integration.h"

namespace fs = std::filesystem;

namespace tavorin::shell {
namespace {

// Builds small text files that file managers and the desktop session read, and writes them under
// the user's XDG data and config folders or on the desktop. Each program entry embeds the path
// from get_exe_path(), quoted for the format it goes into, and passes through write_entry, which
// also sets the file mode. The menu functions report success as a bool, while the shortcut and
// autostart functions first check runs_as_installed_copy and only log their outcome.
constexpr const char* MENU_LABEL = "Sincronizza con Tavorin";
constexpr const char* DESCRIPTION = "Tavorin - Sincronizza progetti tra PC";

// An XDG base directory: the variable when it names an absolute path, else the fallback.
fs::path xdg_dir(const char* variable, const fs::path& fallback) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  return fallback;
}

fs::path data_home() {
  return xdg_dir("XDG_DATA_HOME", core::home_dir() / ".local" / "share");
}
fs::path config_home() {
  return xdg_dir("XDG_CONFIG_HOME", core::home_dir() / ".config");
}

// The Dolphin service menu; its presence means "installed".
fs::path service_menu_file() {
  return data_home() / "kio" / "servicemenus" / "tavorin.desktop";
}

// The file name is the label itself, because both file managers list a script under its file name.
std::vector<fs::path> script_files() {
  return {data_home() / "nautilus" / "scripts" / MENU_LABEL,
          data_home() / "nemo" / "scripts" / MENU_LABEL};
}

// Already quoted and escaped for an Exec line; options are appended after it with a blank, so they
// remain separate arguments.
std::string exec_program() {
  return desktop_exec_argument(get_exe_path());
}

std::string service_menu_text() {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "MimeType=inode/directory;\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "Actions=tavorinAdd;\n"
         "X-KDE-Priority=TopLevel\n"
         "\n"
         "[Desktop Action tavorinAdd]\n"
         "Name=" +
         std::string(MENU_LABEL) +
         "\n"
         "Icon=tavorin\n"
         "Exec=" +
         exec_program() + " --add %f\n";
}

// Nautilus and Nemo pass the selected items as arguments and run the script in the open
// folder; with nothing selected (a click on the background) the open folder is the one.
std::string script_text() {
  // A relative argument is joined to the open folder: docs in /srv/work becomes /srv/work/docs.
  // The quotes around $folder keep a path with blanks in one piece.
  return "#!/bin/sh\n"
         "# Tavorin: adds the selected folder, or the open one, as a project.\n"
         "if [ $# -gt 0 ]; then\n"
         "  case $1 in /*) folder=$1 ;; *) folder=$PWD/$1 ;; esac\n"
         "else\n"
         "  folder=$PWD\n"
         "fi\n"
         "exec " +
         shell_word(get_exe_path()) + " --add \"$folder\"\n";
}

// `exec` goes in verbatim, so the caller must have escaped it. The text ends with a newline inside
// its only group, which lets a caller append further keys.
std::string launcher_text(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavorin\n"
         "Comment=" +
         std::string(DESCRIPTION) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=tavorin\n"
         "Terminal=false\n";
}

// Throws on failure; the callers catch and log. The mode is set after the write and replaces
// whatever the file had: 0755 for an executable entry, 0644 otherwise.
void write_entry(const fs::path& file, const std::string& text, bool executable,
                 bool make_folder = true) {
  if (make_folder) fs::create_directories(file.parent_path());
  core::write_file_atomically(file, text);
  fs::permissions(file,
                  executable
                      ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec
                      : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read,
                  fs::perm_options::replace);
}

// Looks in `dir` and then in the folders above it: for /opt/t/bin it tries /opt/t/bin, /opt/t,
// /opt and /. The root has no relative part, which ends the loop.
bool inside_build_tree(fs::path dir) {
  std::error_code ec;
  for (;;) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return true;
    if (!dir.has_relative_path()) return false;
    dir = dir.parent_path();
  }
}

}  // namespace

bool runs_as_installed_copy(const std::string& exe) {
  fs::path p(exe);
  // The search for a build tree climbs the parents, which a relative path does not fully show, so
  // such a path counts as not installed.
  if (exe.empty() || !p.is_absolute()) return false;
  return !inside_build_tree(p.parent_path());
}

bool is_context_menu_installed() {
  std::error_code ec;
  // The link itself is looked at, so a dangling link also counts as installed.
  return fs::exists(fs::symlink_status(service_menu_file(), ec));
}

bool install_context_menu() {
  try {
    // KDE may ignore a service menu in the user's folder that is not executable.
    write_entry(service_menu_file(), service_menu_text(), true);
    for (const fs::path& f : script_files()) write_entry(f, script_text(), true);
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Install context menu error: ") + e.what());
    return false;
  }
}

bool remove_context_menu() {
  try {
    std::error_code ec;
    // With an error code passed, a file that is already gone does not throw, and the remaining
    // files are still tried.
    fs::remove(service_menu_file(), ec);
    for (const fs::path& f : script_files()) fs::remove(f, ec);
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Remove context menu error: ") + e.what());
    return false;
  }
}

void setup_desktop_shortcut() {
  const std::string exe = get_exe_path();
  if (!runs_as_installed_copy(exe)) return;
  const std::optional<fs::path> desktop = desktop_folder();
  if (!desktop) {
    core::log::info("Desktop shortcut skipped: no desktop folder");
    return;
  }
  fs::path launcher = *desktop / "Tavorin.desktop";
  std::error_code ec;
  // A launcher already there is kept, even as a dangling link, so the user's changes to it
  // survive.
  if (fs::exists(fs::symlink_status(launcher, ec))) return;
  try {
    // No folder is created here, because desktop_folder() has just returned an existing one.
    write_entry(launcher, launcher_text(exec_program()), true, false);
    core::log::info("Desktop shortcut created: " + launcher.string());
  } catch (const std::exception& e) {
    core::log::error(std::string("Desktop shortcut error: ") + e.what());
  }
}

void setup_autostart() {
  const std::string exe = get_exe_path();
  if (!runs_as_installed_copy(exe)) return;
  try {
    // Unlike the desktop launcher, this entry is rewritten at every call, so it picks up a changed
    // program path.
    write_entry(config_home() / "autostart" / "tavorin.desktop",
                launcher_text(exec_program() + " --minimized") + "X-GNOME-Autostart-enabled=true\n",
                false);
    core::log::info("Autostart registered");
  } catch (const std::exception& e) {
    core::log::error(std::string("Autostart error: ") + e.what());
  }
}

}  // namespace tavorin::shell
