// What a project leaves out of syncing. One rule decides it for every way a path can come or
// go: the scan, the decisions over the server's listing, the classic pull and the naming of
// conflict copies. A path it excludes is never read, written, renamed or pushed, whatever a
// server lists.
//
// The fixed lists below are the lowest level of the project's rules (ignore_rules.h): its
// `.tavorinignore` (and `.gitignore` files when that option is on) decide over them. Beyond every
// rule, an unfinished write and anything inside a `.git` folder are always left out, and the
// project's own `.tavorinignore` at the root always takes part.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sync/ignore_rules.h"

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

// Whether the fixed lists alone leave out the directory named `name`, or the file named `name`
// (its name in EXCLUDE_FILES or its lower-cased extension in EXCLUDE_EXTS).
bool in_fixed_lists(std::string_view name, bool is_dir);

// Why a path is left out.
struct Exclusion {
  bool excluded = false;
  // The rule file that left it out (".tavorinignore", "src/.gitignore"); empty when the fixed
  // lists or the rules beyond them did.
  std::string by_rules;
};

// The verdict for the relative path `rel` ("/" or "\" separated), a folder when `is_dir`: left
// out when a folder above it or the path itself is, by the project's `rules` over the fixed
// lists, or when it is an unfinished write (is_temp_file_name), a file moved aside while a pull
// replaced it (aside_original), or inside a `.git` folder.
Exclusion exclusion_of(std::string_view rel, bool is_dir, const IgnoreRules& rules);

// Whether the project leaves out the file at `rel`.
bool is_excluded(std::string_view rel, const IgnoreRules& rules);

// Whether the project leaves out the folder at `rel` (never entered then).
bool is_excluded_dir(std::string_view rel, const IgnoreRules& rules);

}  // namespace tavorin::sync
