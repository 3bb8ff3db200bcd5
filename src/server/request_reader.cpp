// The request body reader over the pull cursor; syntax faults become 400s.
#include "server/request_reader.h"

#include <charconv>
#include <vector>

namespace tavorin::server {

namespace {

// Walks a JSON request body with one forward cursor, so each value is read once, in the order it
// arrives. read() insists on an object and hands over to object(), whose loop runs the caller's
// callback per member; the callback then calls text(), list() and the like, which peek at the kind
// before consuming. All of them share cursor_, so a callback must consume the value it is on or
// return false with it untouched. Cursor calls go through syntax(), which turns a JsonSyntaxError
// into BadRequest.
std::string member_name(std::string_view name) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely on "`" + std::string(name).
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

}  // namespace

// Only JsonSyntaxError is caught, so a BadRequest thrown inside `f`, as read() does, passes
// through with its own message.
template <class F>
auto RequestBody::syntax(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const core::JsonSyntaxError& e) {
    throw BadRequest(std::string("request body is not valid JSON: ") + e.what());
  }
}

void RequestBody::read(const std::function<bool(std::string_view name)>& member) {
  syntax([&] {
    if (cursor_.peek() != core::JsonCursor::Kind::object) {
      throw BadRequest("request body must be a JSON object");
    }
  });
  object("request body", member);
  // Text after the object is found only here, once every callback has run; callers must not act on
  // the values before read() returns.
  syntax([&] { cursor_.finish(); });
}

void RequestBody::object(std::string_view what,
                         const std::function<bool(std::string_view name)>& member) {
  if (syntax([&] { return cursor_.peek(); }) != core::JsonCursor::Kind::object) {
    throw BadRequest(std::string(what) + " must be an object");
  }
  syntax([&] { cursor_.enter_object(); });
  // At most MAX_REQUEST_MEMBERS names: looking through them stays bounded.
  std::vector<std::string> seen;
  std::string name;
  while (syntax([&] { return cursor_.next_member(name); })) {
    // Duplicates are looked for before the cap is tested, so a repeated name beyond a full list is
    // still reported as a duplicate.
    for (const std::string& earlier : seen) {
      if (earlier == name)
        throw BadRequest(member_name(name) + " appears twice in " + std::string(what));
    }
    if (seen.size() == MAX_REQUEST_MEMBERS) {
      throw BadRequest(std::string(what) + " holds more than " +
                       std::to_string(MAX_REQUEST_MEMBERS) + " members");
    }
    seen.push_back(name);
    if (!member(name)) syntax([&] { cursor_.skip_value(); });
  }
}

std::string RequestBody::text(std::string_view name) {
  if (syntax([&] { return cursor_.peek(); }) != core::JsonCursor::Kind::text) {
    throw BadRequest(member_name(name) + " must be a text");
  }
  return syntax([&] { return cursor_.read_text(); });
}

std::optional<std::string> RequestBody::optional_text(std::string_view name) {
  // null gives the same empty optional as an absent member, so require() refuses both alike.
  if (syntax([&] { return cursor_.peek(); }) == core::JsonCursor::Kind::null) {
    syntax([&] { cursor_.read_null(); });
    return std::nullopt;
  }
  return text(name);
}

std::optional<bool> RequestBody::optional_boolean(std::string_view name) {
  const core::JsonCursor::Kind kind = syntax([&] { return cursor_.peek(); });
  if (kind == core::JsonCursor::Kind::null) {
    syntax([&] { cursor_.read_null(); });
    return std::nullopt;
  }
  if (kind != core::JsonCursor::Kind::boolean)
    throw BadRequest(member_name(name) + " must be true or false");
  return syntax([&] { return cursor_.read_boolean(); });
}

std::optional<std::int64_t> RequestBody::optional_whole_number(std::string_view name) {
  core::JsonCursor::Kind kind = syntax([&] { return cursor_.peek(); });
  if (kind == core::JsonCursor::Kind::null) {
    syntax([&] { cursor_.read_null(); });
    return std::nullopt;
  }
  if (kind != core::JsonCursor::Kind::number)
    throw BadRequest(member_name(name) + " must be a whole number");
  std::string_view digits = syntax([&] { return cursor_.read_number(); });
  // from_chars would stop at the dot of 1.5 and the check below would call it out of range. An
  // exponent is refused too, even in 1e3.
  if (digits.find_first_of(".eE") != std::string_view::npos) {
    throw BadRequest(member_name(name) + " must be a whole number");
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 9223372036854775808 is one more than 64 signed bits hold, so from_chars reports an error and
  // it is refused, not wrapped.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw BadRequest(member_name(name) + " is out of range");
  }
  return value;
}

void RequestBody::list(std::string_view name, std::size_t max,
                       const std::function<void()>& element) {
  if (syntax([&] { return cursor_.peek(); }) != core::JsonCursor::Kind::array) {
    throw BadRequest(member_name(name) + " must be a list");
  }
  syntax([&] { cursor_.enter_array(); });
  std::size_t count = 0;
  while (syntax([&] { return cursor_.next_element(); })) {
    // Counted before element() runs: with `max` 2, the third element is refused unread.
    if (++count > max) {
      throw BadRequest(member_name(name) + " holds more than " + std::to_string(max) + " elements");
    }
    element();
  }
}

}  // namespace tavorin::server
