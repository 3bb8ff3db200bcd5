// Cutting texts to the notification fields' limits.
#include "shell/code_points.h"

namespace tavorin::shell {

// Decodes the text to code points, cuts them to the count limit, then writes UTF-16 until the next
// code point would pass the unit limit.
std::u16string utf16_within(std::string_view utf8, std::size_t max_code_points,
                            std::size_t max_units) {
  std::u32string cps = core::utf8_code_points(utf8);
  if (cps.size() > max_code_points) cps.resize(max_code_points);
  std::u16string out;
  for (char32_t cp : cps) {
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (out.size() + need > max_units) break;
    if (need == 2) {
      char32_t v = cp - 0x10000;
      // U+1F600 gives v = 0xF600, so the pair is 0xD83D 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace tavorin::shell
