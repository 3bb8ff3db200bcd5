// The pull reader's lexing; strings are copied in runs up to the next byte that needs a look.
#include "core/json_cursor.h"

#include <array>
#include <cstdint>

namespace tavorin::core {

namespace {

// 1 for bytes that a string can hold as they are: printable ASCII but '"' and '\\'.
constexpr std::array<std::uint8_t, 256> PLAIN = [] {
  std::array<std::uint8_t, 256> t{};
  // Bytes from 0x80 up stay 0, so they end a run and go through the UTF-8 check. 0x7f counts as
  // plain, since JSON bars only the control bytes below 0x20.
  for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
  t['"'] = 0;
  t['\\'] = 0;
  return t;
}();

// Encodes one code point in the shortest UTF-8 form, so 0xe9 becomes the bytes c3 a9. It checks
// nothing itself: read_text() passes only joined pairs or single non-surrogate units, which keeps
// cp within U+10FFFF.
void append_utf8(std::string& out, unsigned cp) {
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

}  // namespace

// The offset reported is pos_ at the moment of the throw, so whether a caller advances before or
// after its check decides which byte the message names.
void JsonCursor::fail(const std::string& why) const {
  throw JsonSyntaxError("JSON parse error at byte " + std::to_string(pos_) + ": " + why);
}

void JsonCursor::skip_blanks() {
  while (pos_ < s_.size() &&
         (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
    ++pos_;
  }
}

// Looks without consuming: on return pos_ is on a non-blank byte inside the text, so callers may
// index s_[pos_] or step over it without another bounds check.
char JsonCursor::next_char() {
  skip_blanks();
  if (pos_ >= s_.size()) fail("unexpected end of text");
  return s_[pos_];
}

JsonCursor::Kind JsonCursor::peek() {
  switch (next_char()) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::text;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default: {
      char c = s_[pos_];
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::number;
      fail("invalid value");
    }
  }
}

void JsonCursor::enter(char open) {
  if (next_char() != open) fail(std::string("expected '") + open + "'");
  // Tested before the push, so MAX_JSON_DEPTH containers can be open at once and the next one is
  // refused.
  if (open_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) fail("nesting too deep");
  ++pos_;
  // The closing bracket is what gets remembered, so more() can compare it directly with the text
  // and with the kind its caller asks for.
  open_.push_back(Open{open == '{' ? '}' : ']', false});
}

void JsonCursor::enter_object() {
  enter('{');
}

void JsonCursor::enter_array() {
  enter('[');
}

// Must be called once before each item and once more to leave the container. For [1,2] it returns
// true on '1', steps over ',' and returns true on '2', then consumes ']' and returns false. In
// [1,] it returns true after the comma, and the read that follows refuses the ']'.
bool JsonCursor::more(char close) {
  char c = next_char();
  // The emptiness test has to come first, as back() on an empty vector is undefined.
  if (open_.empty() || open_.back().close != close) fail("not inside that kind of value");
  if (c == close) {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (open_.back().started) {
    if (c != ',') fail(std::string("expected ',' or '") + close + "'");
    ++pos_;
  }
  open_.back().started = true;
  return true;
}

bool JsonCursor::next_member(std::string& name) {
  if (!more('}')) return false;
  if (next_char() != '"') fail("expected a member name");
  name = read_text();
  if (next_char() != ':') fail("expected ':'");
  ++pos_;
  return true;
}

bool JsonCursor::next_element() {
  return more(']');
}

void JsonCursor::expect_word(std::string_view word) {
  skip_blanks();
  // substr() clamps at the end of the text, so a cut-off "tru" simply compares unequal. Letters
  // directly after the word are left for the next more() or finish() to refuse.
  if (s_.substr(pos_, word.size()) != word) fail("invalid literal");
  pos_ += word.size();
}

bool JsonCursor::read_boolean() {
  if (next_char() == 't') {
    expect_word("true");
    return true;
  }
  // Whatever did not start with 't' lands here, so a value of another kind fails as an invalid
  // literal.
  expect_word("false");
  return false;
}

void JsonCursor::read_null() {
  expect_word("null");
}

// Returns a view into the cursor's own text, valid only as long as that text lives. No numeric
// value is computed, so range is the caller's concern.
std::string_view JsonCursor::read_number() {
  skip_blanks();
  std::size_t start = pos_;
  auto digits = [&] {
    std::size_t from = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ - from;
  };
  if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
  // A leading zero stands alone: for 012 the number ends after the 0, and the next structural
  // check fails on the 1.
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
  return s_.substr(start, pos_ - start);
}

unsigned JsonCursor::hex4() {
  // Checked once for all four digits, so the loop can index without looking at the end again.
  if (pos_ + 4 > s_.size()) fail("unexpected end of text in a \\u escape");
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s_[pos_++];
    // Each digit shifts the earlier ones up four bits: "00e9" gives 0xe9.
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

// One well-formed UTF-8 sequence starting at pos_ (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF); returns its length.
std::size_t JsonCursor::utf8_length() {
  auto byte = [&](std::size_t i) -> unsigned {
    // Past the end this gives 0, which no continuation range admits, so a sequence cut off by the
    // end of the text fails like a malformed one.
    return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0u;
  };
  unsigned b0 = byte(0);
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
    unsigned b = byte(i);
    return b >= lo && b <= hi;
  };
  if (b0 >= 0xc2 && b0 <= 0xdf && cont(1)) return 2;
  // The narrowed second-byte ranges do the exclusions: after e0, below a0 would be overlong; after
  // ed, above 9f would be a surrogate; after f0, below 90 would be overlong; after f4, above 8f
  // would pass U+10FFFF.
  if (b0 == 0xe0 && cont(1, 0xa0, 0xbf) && cont(2)) return 3;
  if (((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) && cont(1) && cont(2)) return 3;
  if (b0 == 0xed && cont(1, 0x80, 0x9f) && cont(2)) return 3;
  if (b0 == 0xf0 && cont(1, 0x90, 0xbf) && cont(2) && cont(3)) return 4;
  if (b0 >= 0xf1 && b0 <= 0xf3 && cont(1) && cont(2) && cont(3)) return 4;
  if (b0 == 0xf4 && cont(1, 0x80, 0x8f) && cont(2) && cont(3)) return 4;
  fail("invalid UTF-8 in a text");
}

// Each pass copies a run of plain bytes, then handles the one thing that stopped it: the closing
// quote, an escape, a control byte or a multi-byte sequence.
std::string JsonCursor::read_text() {
  if (next_char() != '"') fail("expected a text");
  ++pos_;
  std::string out;
  while (true) {
    std::size_t run = pos_;
    while (run < s_.size() && PLAIN[static_cast<unsigned char>(s_[run])]) ++run;
    out.append(s_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= s_.size()) fail("unexpected end of text");
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for a
    // control character below.
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      if (++pos_ >= s_.size()) fail("unexpected end of text");
      // Steps past the escape letter, so that hex4() starts on the first digit.
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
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

void JsonCursor::skip_value() {
  // Iterative, so that a deep nest costs no stack.
  const std::size_t depth = open_.size();
  std::string ignored;
  do {
    switch (peek()) {
      case Kind::object:
        enter_object();
        break;
      case Kind::array:
        enter_array();
        break;
      case Kind::text:
        read_text();
        break;
      case Kind::number:
        read_number();
        break;
      case Kind::boolean:
        read_boolean();
        break;
      case Kind::null:
        read_null();
        break;
    }
    // Leave every container that ends here; stop on the next value to pass over.
    while (open_.size() > depth) {
      // An empty container returns false at once and is popped, and the loop goes on with its
      // parent. With a scalar at the starting depth the loop never runs.
      bool item = open_.back().close == '}' ? next_member(ignored) : next_element();
      if (item) break;
    }
  } while (open_.size() > depth);
}

void JsonCursor::finish() {
  skip_blanks();
  if (pos_ != s_.size()) fail("unexpected text after the JSON value");
}

}  // namespace tavorin::core
