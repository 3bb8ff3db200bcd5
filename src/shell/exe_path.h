// The program path behind get_exe_path(), and whether it is the installed copy of the program.
#pragma once

#include <optional>
#include <string>

namespace tavorin::shell {

// Makes get_exe_path() return `path` from now on; no value gives back the real program path.
// For tests that need a program path of a given form (blanks, an upper-case .EXE).
void override_exe_path(std::optional<std::string> path);

// Whether `exe` is the program running as its packaged, installed copy: only then are the
// desktop shortcut and the autostart entry written. Windows: the path ends in ".exe" (case
// matters, ".EXE" does not count). Linux: it is not inside a CMake build tree (no folder above
// it holds a CMakeCache.txt), so a developer's run never writes these entries.
bool runs_as_installed_copy(const std::string& exe);

}  // namespace tavorin::shell
