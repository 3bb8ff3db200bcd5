// Writers of the program's exact JSON text forms.
#include "core/json_text.h"

#include "core/json_reader.h"

namespace tavorin {

std::string_view platform_eol() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

std::string json_indented(const Json& value, std::string_view eol) {
  std::string text = value.dump(2, ' ', false);
  if (eol == "\n") return text;
  // dump() escapes line breaks inside strings, so every raw "\n" is a structural line end.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out.append(eol);
    else
      out.push_back(c);
  }
  return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or -1 when the
// bytes are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
long next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > s.size()) return -1;
  long cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static const long min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

// Writes (or, with out == nullptr, only measures) a string literal in the ASCII form. Big
// Base64 payloads go through here, so no temporary copy of the text is made.
std::size_t put_string(std::string_view s, std::string* out) {
  static const char hex[] = "0123456789abcdef";
  std::size_t n = 2;
  if (out) out->push_back('"');
  auto put_u = [&](long unit) {
    n += 6;
    if (out) {
      char esc[6] = {'\\',
                     'u',
                     hex[(unit >> 12) & 0xF],
                     hex[(unit >> 8) & 0xF],
                     hex[(unit >> 4) & 0xF],
                     hex[unit & 0xF]};
      out->append(esc, 6);
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    // Plain printable ASCII (all of a Base64 text) goes out in one run.
    std::size_t run = i;
    while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '"' && s[run] != '\\')
      ++run;
    if (run > i) {
      n += run - i;
      if (out) out->append(s.data() + i, run - i);
      i = run;
      continue;
    }
    long cp = next_code_point(s, i);
    if (cp < 0) Json(std::string(s)).dump(-1, ' ', true);  // throws nlohmann's type_error 316
    const char* short_escape = nullptr;
    switch (cp) {
      case '"':
        short_escape = "\\\"";
        break;
      case '\\':
        short_escape = "\\\\";
        break;
      case '\b':
        short_escape = "\\b";
        break;
      case '\f':
        short_escape = "\\f";
        break;
      case '\n':
        short_escape = "\\n";
        break;
      case '\r':
        short_escape = "\\r";
        break;
      case '\t':
        short_escape = "\\t";
        break;
      default:
        break;
    }
    if (short_escape) {
      n += 2;
      if (out) out->append(short_escape, 2);
    } else if (cp < 0x20 || cp >= 0x7F) {
      if (cp > 0xFFFF) {
        put_u(0xD800 + ((cp - 0x10000) >> 10));
        put_u(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        put_u(cp);
      }
    } else {
      ++n;
      if (out) out->push_back(static_cast<char>(cp));
    }
  }
  if (out) out->push_back('"');
  return n;
}

std::size_t put_compact(const Json& value, std::string* out) {
  std::size_t n = 0;
  auto put = [&](std::string_view text) {
    n += text.size();
    if (out) out->append(text);
  };
  if (value.is_object()) {
    put("{");
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) put(", ");
      first = false;
      n += put_string(key, out);
      put(": ");
      n += put_compact(member, out);
    }
    put("}");
  } else if (value.is_array()) {
    put("[");
    bool first = true;
    for (const auto& element : value) {
      if (!first) put(", ");
      first = false;
      n += put_compact(element, out);
    }
    put("]");
  } else if (value.is_string()) {
    n += put_string(value.get_ref<const std::string&>(), out);
  } else {
    put(value.dump(-1, ' ', true));
  }
  return n;
}

}  // namespace

std::string json_compact_ascii(const Json& value) {
  std::string out;
  out.reserve(put_compact(value, nullptr));  // measure first: one allocation, no regrowth
  put_compact(value, &out);
  return out;
}

Json parse_json(std::string_view text) { return read_json(text); }

}  // namespace tavorin
