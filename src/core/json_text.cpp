// Writers of the program's exact JSON text forms.
#include "core/json_text.h"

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

void write_compact(const Json& value, std::string& out) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out.append(", ");
      first = false;
      out.append(Json(key).dump(-1, ' ', true));
      out.append(": ");
      write_compact(member, out);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.append(", ");
      first = false;
      write_compact(element, out);
    }
    out.push_back(']');
  } else {
    out.append(value.dump(-1, ' ', true));
  }
}

}  // namespace

std::string json_compact_ascii(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

Json parse_json(std::string_view text) {
  return Json::parse(text.begin(), text.end());
}

}  // namespace tavorin
