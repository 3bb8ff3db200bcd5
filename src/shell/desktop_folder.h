// The user's desktop folder, where the launcher goes and where a dialog for a place the user
// will find again starts.
#pragma once

#include <filesystem>
#include <optional>

namespace tavorin::shell {

// The user's desktop folder when it exists as a directory; no value when the user has none,
// which is a normal set-up, not an error. Never throws.
// Linux: XDG_DESKTOP_DIR of the xdg-user-dirs file $XDG_CONFIG_HOME/user-dirs.dirs
// (~/.config/user-dirs.dirs when XDG_CONFIG_HOME is unset or not absolute), its "$HOME" prefix
// replaced by the home folder; ~/Desktop when the file or the entry is absent. A desktop set to
// the home folder itself means none (that is how xdg-user-dirs turns one off).
// Windows: the known folder FOLDERID_Desktop.
std::optional<std::filesystem::path> desktop_folder();

}  // namespace tavorin::shell
