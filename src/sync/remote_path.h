// The one rule for what a server may name: a path the pull and the fetch will write, and a
// digest they will trust.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavorin::sync {

// Why a path from the server is refused; empty when it names a place inside the destination
// folder (relative, no drive or root, no empty, "." or ".." component, not a temporary-file
// name).
std::string refused_path(std::string_view path);

// The target of a server path inside `dest`; throws std::runtime_error when the path is refused
// or an existing parent component is a link (which would carry the write elsewhere).
std::filesystem::path target_of(const std::filesystem::path& dest, const std::string& path);

// 32 lowercase hexadecimal digits.
bool is_md5_hex(std::string_view digest);

}  // namespace tavorin::sync
