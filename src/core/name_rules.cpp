// Project names and relative paths: the checks behind the one rule both sides apply.
#include "core/name_rules.h"

#include "core/printable_text.h"
#include "core/utf8.h"

namespace tavorin::core {

namespace {

// The length of valid UTF-8 text in UTF-16 units: one per code point, two beyond U+FFFF.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing; a lead byte from 0xF0 starts a four-byte
    // sequence, which is a surrogate pair in UTF-16. One-, three- and four-byte characters in a
    // row count 1 + 1 + 2 = 4 units.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

bool has_control_character(std::string_view text) {
  // The bytes must be unsigned: as signed chars, those of multi-byte characters would be negative
  // and pass for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::optional<std::string> project_name_problem(std::string_view name) {
  if (name.empty()) return "project name is empty";
  if (name == "." || name == "..") return "project name must not be \".\" or \"..\"";
  // Must come before the length check, because utf16_units counts correctly only on valid UTF-8.
  if (!is_valid_utf8(name)) return "project name is not UTF-8 text";
  if (utf16_units(name) > MAX_PROJECT_NAME_UNITS) {
    return "project name is longer than 255 characters";
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return "project name must be one folder name, without \"/\" or \"\\\"";
  }
  if (has_control_character(name)) return "project name holds a control character";
  return std::nullopt;
}

std::optional<std::string> relative_path_problem(std::string_view path) {
  auto quoted = [&](std::string_view why) {
    return "path \"" + printable_text(path) + "\" " + std::string(why);
  };
  if (path.empty()) return "a file path is empty";
  if (!is_valid_utf8(path)) return quoted("is not UTF-8 text");
  if (path.size() > MAX_PATH_BYTES) return quoted("is longer than 4096 bytes");
  if (has_control_character(path)) return quoted("holds a control character");
  // front() needs the empty path to have been refused above.
  if (is_separator(path.front())) return quoted("is not relative");
  // Refuses "C:a" as well as "C:/a", since either would leave the folder it is joined to.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return quoted("names a drive");
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    // Catches doubled and trailing separators. For "a/" the first part ends at 1, start becomes 2,
    // which is the size, and the next part is empty.
    if (part.empty()) return quoted("has an empty component");
    if (part == "." || part == "..") return quoted("has a \".\" or \"..\" component");
    if (part.size() > MAX_COMPONENT_BYTES) return quoted("has a name longer than 255 bytes");
    if (end == path.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tavorin::core
