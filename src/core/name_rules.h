// The one rule for the project names and file paths that cross the wire. The server refuses a
// push that breaks it, and a pull refuses to write what breaks it, so a name that no PC can
// write, or that would forge a log line or escape its folder, never gets stored or written.
//
// Contract: a project name is accepted exactly when project_name_problem gives no value, and a
// relative file path exactly when relative_path_problem gives none. The rule is the same on
// every platform: "/" and "\" both separate components (a Windows PC splits on either), and a
// drive prefix is refused everywhere. A description quotes the path as printable_text gives
// it, so it is fit to send back to a client or to log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::core {

// A folder name holds at most 255 UTF-16 units on Windows (NTFS) and 255 bytes on Linux; a
// project name within either limit is within this one.
inline constexpr std::size_t MAX_PROJECT_NAME_UNITS = 255;
inline constexpr std::size_t MAX_PATH_BYTES = 4096;
// Linux file systems hold at most 255 bytes in one name.
inline constexpr std::size_t MAX_COMPONENT_BYTES = 255;

// U+0000 to U+001F and U+007F: no Windows PC can hold them in a name, and in a log line they
// start a new line or a terminal escape.
bool has_control_character(std::string_view text);

// Why `name` is not one plain folder name (empty, ".", "..", a separator, a control character,
// not UTF-8, longer than MAX_PROJECT_NAME_UNITS UTF-16 units); no value when it is one.
std::optional<std::string> project_name_problem(std::string_view name);

// Why `path` is not a clean relative path: empty, a root or a drive, an empty, "." or ".."
// component, a component longer than MAX_COMPONENT_BYTES, a control character, not UTF-8,
// longer than MAX_PATH_BYTES. No value when it is clean.
std::optional<std::string> relative_path_problem(std::string_view path);

}  // namespace tavorin::core
