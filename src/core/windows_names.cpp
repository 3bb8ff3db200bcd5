// Windows' name rules as a table of characters and device names.
#include "core/windows_names.h"

#include <array>

#include "core/text_case.h"
#include "core/utf8.h"

namespace tavorin::core {

namespace {

// Device names, matched on the part before the first dot with trailing blanks dropped, as
// Windows itself does ("con .txt" is the console too). COM and LPT also with the superscript
// digits ¹ ² ³, which Windows counts as digits there.
constexpr std::array<std::string_view, 6> DEVICE_NAMES = {"con", "prn",    "aux",
                                                          "nul", "conin$", "conout$"};

bool is_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower;
  for (char c : stem) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view device : DEVICE_NAMES) {
    if (lower == device) return true;
  }
  if (lower.size() < 4) return false;
  const std::string_view prefix = std::string_view(lower).substr(0, 3);
  if (prefix != "com" && prefix != "lpt") return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

std::optional<std::string> component_problem(std::string_view component) {
  for (unsigned char c : component) {
    if (c < 0x20 || c == 0x7f) return "a control character";
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return std::string("the character ") + static_cast<char>(c);
      case '\\':
        return "a backslash";
      default:
        break;
    }
  }
  if (!component.empty() && component.back() == '.') return "a name ending in a dot";
  if (!component.empty() && component.back() == ' ') return "a name ending in a space";
  if (is_device_name(component)) {
    return "the reserved device name \"" + std::string(component) + "\"";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto problem = component_problem(component)) return problem;
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

std::string windows_name_key(std::string_view path) {
  return utf8_from_code_points(lower_case(path));
}

}  // namespace tavorin::core
