// Writers of the program's exact JSON text forms.
#include "core/json_text.h"

#include "core/json_reader.h"
#include "core/utf8.h"

namespace tavorin::core {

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
    const char32_t cp = decode_utf8(s, i);
    if (cp == NOT_UTF8) {
      Json(std::string(s)).dump(-1, ' ', true);  // throws nlohmann's type_error 316
      // Never reached while both decoders agree; without it the loop would not advance.
      throw Json::type_error::create(316, "invalid UTF-8 byte in a text", nullptr);
    }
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

Json parse_json(std::string_view text) {
  return read_json(text);
}

}  // namespace tavorin::core
