// Facilities that differ between Windows and Linux: where the settings live, the home folder,
// path normalisation, the host name, the running program's path and the session bus.
// Implemented in platform_linux.cpp and platform_win.cpp.
#pragma once

#include <filesystem>
#include <string>

namespace tavorin::core {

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

// Keeps this process, and what it starts, from autolaunching a D-Bus session bus when there is
// none: GLib (under libsecret) and libdbus (under Qt) would start a dbus-daemon through X11
// that outlives the process, and that bus would start a keyring daemon that outlives it too.
// A bus named by DBUS_SESSION_BUS_ADDRESS or found at $XDG_RUNTIME_DIR/bus is used as it is;
// without one the session-bus facilities (secret store, notifications) are simply absent.
// Call first in main, before any thread starts. Windows: nothing to do.
void forbid_session_bus_autolaunch();

// False when forbid_session_bus_autolaunch, here or in a parent process, found no session bus.
// Windows: true.
bool has_session_bus();

}  // namespace tavorin::core
