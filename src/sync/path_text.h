// Paths as the UTF-8 texts that the server, the hash state and the settings hold, and back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include "core/utf8.h"

namespace tavorin::sync {

// The path's text in UTF-8 with the platform's separators.
std::string utf8_text(const std::filesystem::path& p);

// A path made from UTF-8 text (on Windows decoded to UTF-16, elsewhere the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// Whether the entry at `p` itself (not what it points to) is a symbolic link or, on Windows, a
// junction or another name-surrogate reparse point. False when `p` does not exist.
// Implemented in path_link_linux.cpp and path_link_win.cpp.
bool is_link(const std::filesystem::path& p);

// What a path names, in one look-up (a name that is not there costs the most to look up on
// some systems): nothing, a link (as is_link has it), or anything else.
enum class PathKind { absent, link, present };
PathKind path_kind(const std::filesystem::path& p);

}  // namespace tavorin::sync
