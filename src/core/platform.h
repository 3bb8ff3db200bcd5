// Facilities that differ between Windows and Linux: where the settings live, the home folder,
// path normalisation, the host name and the running program's path.
// Implemented in platform_linux.cpp and platform_win.cpp.
#pragma once

#include <filesystem>
#include <string>

namespace tavorin {

// %APPDATA%\tavorin on Windows. Linux: $APPDATA/tavorin when APPDATA is set, else
// $XDG_CONFIG_HOME/tavorin, else ~/.config/tavorin.
std::filesystem::path settings_dir();

// %USERPROFILE% on Windows, $HOME on Linux.
std::filesystem::path home_dir();

// Absolute, normalised path: relative paths joined to the working folder, "." and ".."
// resolved, separators made the platform's, a trailing separator dropped unless it is a root.
// Letter case kept, links not resolved. Windows: GetFullPathNameW.
std::filesystem::path absolute_path(const std::filesystem::path& p);

// The PC's host name as the system reports it ("" when it cannot be read).
std::string host_name();

// Full path of the running executable.
std::filesystem::path program_path();

}  // namespace tavorin
