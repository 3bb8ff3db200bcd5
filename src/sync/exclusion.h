// What a project leaves out of syncing. One rule decides it for every way a path can come or
// go: the scan, the decisions over the server's listing, the classic pull and the naming of
// conflict copies. A path it excludes is never read, written, renamed or pushed, whatever a
// server lists.
#pragma once

#include <array>
#include <string_view>

namespace tavorin::sync {

// Directories never entered, at any depth below the project folder (exact case).
inline constexpr std::array<std::string_view, 12> EXCLUDE_DIRS = {
    ".git", ".next", ".nuxt", ".venv",    ".cache",      ".parcel-cache",
    "dist", "venv",  "build", "coverage", "__pycache__", "node_modules"};

// File names left out wherever they stand (exact case).
inline constexpr std::array<std::string_view, 4> EXCLUDE_FILES = {".env", ".DS_Store", "Thumbs.db",
                                                                  ".env.local"};

// Extensions left out, compared after lower-casing the file's extension.
inline constexpr std::array<std::string_view, 14> EXCLUDE_EXTS = {
    ".o",   ".7z",  ".gz",  ".so",  ".dll", ".iso",   ".obj",
    ".pyc", ".pyo", ".rar", ".tar", ".zip", ".class", ".exe"};

// Whether the directory name `name` is one never entered.
bool is_excluded_dir(std::string_view name);

// Whether the project leaves out the file at the relative path `rel` ("/" or "\" separated): a
// directory component is in EXCLUDE_DIRS, the file name in EXCLUDE_FILES, its lower-cased
// extension in EXCLUDE_EXTS, or the name is that of an unfinished write (is_temp_file_name) or of
// a file moved aside while a pull replaced it (aside_original).
bool is_excluded(std::string_view rel);

}  // namespace tavorin::sync
