// Recursive descent over the text; strings are scanned for the next byte that needs a look
// (quote, backslash, control, non-ASCII) and everything before it is copied at once.
#include "core/json_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tavorin::core {

namespace {

// Objects up to this many members are checked for duplicate names by the plain search.
constexpr std::size_t SMALL_OBJECT = 16;

// 1 for bytes that a string can hold as they are: printable ASCII but '"' and '\\'.
constexpr std::array<std::uint8_t, 256> PLAIN = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
  t['"'] = 0;
  t['\\'] = 0;
  return t;
}();

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json document() {
    Json value = read_value(0);
    skip_blanks();
    if (pos_ != s_.size()) fail("unexpected text after the JSON value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw JsonSyntaxError("JSON parse error at byte " + std::to_string(pos_) + ": " + why);
  }

  void skip_blanks() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  char peek() {
    if (pos_ >= s_.size()) fail("unexpected end of text");
    return s_[pos_];
  }

  void expect_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
  }

  Json read_value(int depth) {
    if (depth > MAX_JSON_DEPTH) fail("nesting too deep");
    skip_blanks();
    switch (peek()) {
      case '{':
        return read_object(depth);
      case '[':
        return read_array(depth);
      case '"':
        return Json(read_string());
      case 't':
        expect_word("true");
        return Json(true);
      case 'f':
        expect_word("false");
        return Json(false);
      case 'n':
        expect_word("null");
        return Json(nullptr);
      default:
        return read_number();
    }
  }

  Json read_object(int depth) {
    ++pos_;  // '{'
    Json object = Json::object();
    skip_blanks();
    if (peek() == '}') {
      ++pos_;
      return object;
    }
    // The ordered object finds a member by searching all of them; past a few members an index
    // of our own keeps the duplicate check from growing with the square of the member count.
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    std::unordered_map<std::string, std::size_t> index;
    while (true) {
      skip_blanks();
      if (peek() != '"') fail("expected a member name");
      std::string key = read_string();
      skip_blanks();
      if (peek() != ':') fail("expected ':'");
      ++pos_;
      Json value = read_value(depth + 1);
      if (members.size() < SMALL_OBJECT) {
        object[key] = std::move(value);
      } else {
        if (index.empty()) {
          for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
        }
        auto [at, added] = index.emplace(std::move(key), members.size());
        if (added) {
          members.emplace_back(at->first, std::move(value));
        } else {
          members[at->second].second = std::move(value);
        }
      }
      skip_blanks();
      char c = peek();
      ++pos_;
      if (c == '}') return object;
      if (c != ',') fail("expected ',' or '}'");
    }
  }

  Json read_array(int depth) {
    ++pos_;  // '['
    Json array = Json::array();
    skip_blanks();
    if (peek() == ']') {
      ++pos_;
      return array;
    }
    while (true) {
      array.push_back(read_value(depth + 1));
      skip_blanks();
      char c = peek();
      ++pos_;
      if (c == ']') return array;
      if (c != ',') fail("expected ',' or ']'");
    }
  }

  // The number's extent follows the JSON grammar; its value comes from the JSON library, so
  // integers and floating-point numbers take the very types it gives them.
  Json read_number() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      fail("invalid value");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) fail("invalid number");
    }
    try {
      return Json::parse(s_.substr(start, pos_ - start));
    } catch (const nlohmann::json::exception& e) {
      fail(std::string("number out of range (") + e.what() + ")");
    }
  }

  unsigned hex4() {
    if (pos_ + 4 > s_.size()) fail("unexpected end of text in a \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid \\u escape");
      }
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // One well-formed UTF-8 sequence starting at pos_ (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF); returns its length.
  std::size_t utf8_length() {
    auto byte = [&](std::size_t i) -> unsigned {
      return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0u;
    };
    unsigned b0 = byte(0);
    auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
      unsigned b = byte(i);
      return b >= lo && b <= hi;
    };
    if (b0 >= 0xc2 && b0 <= 0xdf && cont(1)) return 2;
    if (b0 == 0xe0 && cont(1, 0xa0, 0xbf) && cont(2)) return 3;
    if (((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) && cont(1) && cont(2)) return 3;
    if (b0 == 0xed && cont(1, 0x80, 0x9f) && cont(2)) return 3;
    if (b0 == 0xf0 && cont(1, 0x90, 0xbf) && cont(2) && cont(3)) return 4;
    if (b0 >= 0xf1 && b0 <= 0xf3 && cont(1) && cont(2) && cont(3)) return 4;
    if (b0 == 0xf4 && cont(1, 0x80, 0x8f) && cont(2) && cont(3)) return 4;
    fail("invalid UTF-8 in a text");
  }

  std::string read_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      std::size_t run = pos_;
      while (run < s_.size() && PLAIN[static_cast<unsigned char>(s_[run])]) ++run;
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        char e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone low surrogate in a \\u escape");
            if (cp >= 0xd800 && cp <= 0xdbff) {
              if (s_.substr(pos_, 2) != "\\u") fail("high surrogate without its low half");
              pos_ += 2;
              unsigned low = hex4();
              if (low < 0xdc00 || low > 0xdfff) fail("high surrogate without its low half");
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape in a text");
        }
        continue;
      }
      if (c < 0x20) fail("control character in a text");
      std::size_t n = utf8_length();
      out.append(s_.data() + pos_, n);
      pos_ += n;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Json read_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace tavorin::core
