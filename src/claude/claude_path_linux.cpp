// Linux: Claude Code names a folder by its physical path, the one getcwd reports.
#include <system_error>

#include "claude/claude_path.h"
#include "claude/session_dir.h"
#include "core/platform.h"

namespace tavorin {

std::filesystem::path claude_project_path(const std::filesystem::path& folder) {
  // Lexical first, as a shell's `cd` does, then the links of the part that exists, as getcwd
  // reports the folder once Claude Code runs in it.
  std::filesystem::path lexical = absolute_path(folder);
  std::error_code ec;
  std::filesystem::path physical = std::filesystem::weakly_canonical(lexical, ec);
  if (ec || physical.empty()) return lexical;
  // weakly_canonical keeps a trailing separator for a missing tail; getcwd never has one.
  std::string text = physical.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

namespace claude_internal {

std::u16string utf16_units(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    std::size_t need = 0;
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3, cp = b & 0x07, min = 0x10000;
    }
    if (need > 0) {
      bool ok = i + need < s.size();
      for (std::size_t k = 1; ok && k <= need; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (c & 0x3F);
      }
      if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
      }
    } else if (b >= 0x80) {
      cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf8_text(const std::filesystem::path& p) {
  return p.native();
}

}  // namespace claude_internal
}  // namespace tavorin
