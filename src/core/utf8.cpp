// A strict UTF-8 decoder and the encoders that go with it.
#include "core/utf8.h"

namespace tavorin::core {

// The lead byte fixes the length and the value is checked once it is assembled. With E2 82 AC the
// lead leaves 2, the next bytes give 0x82 and then 0x20AC, and i moves by 3.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
  // they all get length 0.
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > s.size()) {
    ++i;
    return NOT_UTF8;
  }
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: E2 41
      // gives NOT_UTF8, then "A".
      ++i;
      return NOT_UTF8;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 comes out as 0, below the 0x800 that three bytes must reach, and is refused as
  // overlong.
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return NOT_UTF8;
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (decode_utf8(text, i) == NOT_UTF8) return false;
  return true;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  // Each code point uses up at least one byte, so this is always room enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = decode_utf8(text, i);
    out.push_back(cp == NOT_UTF8 ? U'\uFFFD' : cp);
  }
  return out;
}

std::string utf8_from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string utf16_from_code_points(std::u32string_view code_points) {
  std::u16string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    // Values past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string first_code_points(std::string_view text, std::size_t max) {
  // Cutting between code points never splits a sequence. An invalid byte counts as one and comes
  // back as the three bytes of U+FFFD.
  std::u32string cps = utf8_code_points(text);
  if (cps.size() > max) cps.resize(max);
  return utf8_from_code_points(cps);
}

}  // namespace tavorin::core
