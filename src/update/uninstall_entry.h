// The entry the installer leaves in the system's list of installed programs, kept in step with
// the version an update puts in place. Windows: uninstall_entry_win.cpp; Linux has no such
// entry (the package manager keeps its own), uninstall_entry_linux.cpp.
#pragma once

#include <string>

namespace tavorin::update {

// Where the installer lists Tavorin for the current user (under HKEY_CURRENT_USER).
inline constexpr const wchar_t* UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavorin";

// Records `version` as the entry's DisplayVersion when the installer made the entry; a program
// copied by hand has none, and none is made. Never fails.
void record_installed_version(const std::string& version);

}  // namespace tavorin::update
