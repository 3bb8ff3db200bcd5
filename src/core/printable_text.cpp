// Escaping and cutting outside text for the log.
#include "core/printable_text.h"

#include <algorithm>
#include <cstdio>

#include "core/utf8.h"

namespace tavorin::core {

namespace {

// Turns outside text into text that stays on one log line. printable_text decodes one code point
// at a time, sends control characters, layout controls and bytes that are not UTF-8 through
// append_hex as escapes, and copies the rest unchanged.
void append_hex(std::string& out, const char* form, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, form, value);
  out += buffer;
}

bool is_layout_control(char32_t cp) {
  return cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable_text(std::string_view outside, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(outside.size(), max_chars * 4) + 8);
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < outside.size()) {
    // Checked only while input remains, so text of exactly max_chars code points gets no dots. An
    // escape counts as one, however long it is written.
    if (chars == max_chars) {
      out += "...";
      break;
    }
    const std::size_t start = i;
    const char32_t cp = decode_utf8(outside, i);
    ++chars;
    if (cp == NOT_UTF8) {
      append_hex(out, "\\x%02x", static_cast<unsigned char>(outside[start]));
    } else if (cp < 0x20 || cp == 0x7f) {
      append_hex(out, "\\x%02x", static_cast<unsigned>(cp));
    } else if ((cp >= 0x80 && cp <= 0x9f) || is_layout_control(cp)) {
      append_hex(out, "\\u%04x", static_cast<unsigned>(cp));
    } else if (cp == '\\') {
      // Doubled so that a backslash in the input cannot be mistaken for the start of an escape.
      out += "\\\\";
    } else {
      out.append(outside.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tavorin::core
