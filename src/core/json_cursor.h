// A pull reader of JSON text for inputs of a known shape (request bodies): the caller walks the
// value it expects, a member or an element at a time, and nothing it does not ask for is built.
// So a body's cost follows its size, never the square of its member count, and a value of the
// wrong kind is refused where it starts, before anything behind it is read. It accepts exactly
// RFC 8259 text, as read_json does (UTF-8 checked, surrogate pairs joined).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"

namespace tavorin::core {

class JsonCursor {
 public:
  enum class Kind { object, array, text, number, boolean, null };

  explicit JsonCursor(std::string_view text) : s_(text) {}

  // The kind of the value that starts next. Throws JsonSyntaxError at the end of the text or
  // where no value can start.
  Kind peek();

  // Enters the object or array that starts next (peek() must have said so). Nesting deeper
  // than MAX_JSON_DEPTH is refused.
  void enter_object();
  void enter_array();
  // The next member's name, with the cursor on its value; false, leaving the object, at its
  // end. Duplicate names are the caller's to notice.
  bool next_member(std::string& name);
  // True with the cursor on the next element; false, leaving the array, at its end.
  bool next_element();

  std::string read_text();
  // The number's text as written (JSON grammar checked).
  std::string_view read_number();
  bool read_boolean();
  void read_null();
  // Passes over the value that starts next, whatever it holds, building nothing.
  void skip_value();
  // Only blanks may follow the value read.
  void finish();

  std::size_t offset() const { return pos_; }

 private:
  [[noreturn]] void fail(const std::string& why) const;
  void skip_blanks();
  char next_char();
  void expect_word(std::string_view word);
  unsigned hex4();
  std::size_t utf8_length();
  void enter(char kind);
  // Consumes a ',' between items, or the closing bracket; false at the end of the container.
  bool more(char close);

  std::string_view s_;
  std::size_t pos_ = 0;
  struct Open {
    char close;    // '}' or ']'
    bool started;  // an item has been read in it
  };
  std::vector<Open> open_;
};

}  // namespace tavorin::core
