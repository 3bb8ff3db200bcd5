// Paths as the Win32 file functions take them past MAX_PATH. Every direct file call of the
// Windows code (CreateFileW, _wfopen, GetFileAttributesW, FindFirstFileW, ...) passes its path
// through os_path; the executables' manifests declare longPathAware, which lets the system's
// own functions (and so std::filesystem) take long paths where Windows allows them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavorin::core {

// Paths this long or longer need the extended-length form: CreateDirectoryW stops at
// MAX_PATH less room for an 8.3 name (248), the other file functions at MAX_PATH (260).
inline constexpr std::size_t LONG_PATH_FROM = 248;

// The extended-length form of a full path (drive or UNC, "." and ".." already resolved):
// "C:\a" -> "\\?\C:\a", "\\server\share\a" -> "\\?\UNC\server\share\a", "/" made "\" (the form
// takes every character literally). A path already in that form or a device path ("\\.\") and
// one that is not full (relative, "\a", "C:a") come back as they are.
std::wstring extended_length_form(std::wstring_view full_path);

// The path to hand to a Win32 file function: on Windows, from LONG_PATH_FROM characters on,
// made full (GetFullPathNameW) and given the extended-length form; shorter paths, and every
// path on Linux, as they are.
std::filesystem::path os_path(const std::filesystem::path& p);

// std::filesystem's status calls go through the C runtime, which on Windows stops at MAX_PATH
// and takes no extended-length form: a long path would read as missing, and a file there as
// free to be replaced. These two ask the system itself.

// Whether something is at `p` (Linux: links followed, as std::filesystem::exists; Windows: the
// entry itself, GetFileAttributesW). False when it cannot be told.
bool path_exists(const std::filesystem::path& p);

// Creates the folder `dir` and its missing parents (std::filesystem::create_directories, on
// Windows through CreateDirectoryW). Throws std::filesystem::filesystem_error when one cannot be
// made or a file stands in the way.
void create_folders(const std::filesystem::path& dir);

}  // namespace tavorin::core
