// Reading a request body straight into its record. A body is one JSON object whose members are
// taken by name as they come: each must be of its kind where it starts, lists are bounded as
// they grow, and nothing the request does not use is built. So the work a body can cause
// follows its size (capped before it is read), never the square of its member count, and a
// body of the wrong shape is refused before the rest of it is materialised.
//
// An endpoint reads its body like this:
//
//   RequestBody body(req.body);
//   std::optional<std::string> project;
//   body.read([&](std::string_view name) {
//     if (name == "project") return project = body.text(name), true;
//     return false;  // any other member is passed over
//   });
//   body.require(project, "project");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_cursor.h"

namespace tavorin::server {

// A request that is refused with 400 and its description; nothing has been stored.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Members one object of a request may hold, known or not.
inline constexpr std::size_t MAX_REQUEST_MEMBERS = 32;

class RequestBody {
 public:
  explicit RequestBody(std::string_view body) : cursor_(body) {}

  // Reads the body, which must be one object: `member` is called once per member with the
  // cursor on its value and reads it with the calls below, or returns false to have it passed
  // over. A member named twice, more than MAX_REQUEST_MEMBERS members, text after the object
  // or JSON that is not well-formed: BadRequest.
  void read(const std::function<bool(std::string_view name)>& member);
  // The same for an object nested where the cursor is; `what` names it in errors.
  void object(std::string_view what, const std::function<bool(std::string_view name)>& member);

  // The value the cursor is on. Each throws BadRequest naming `name` when it is of another kind.
  std::string text(std::string_view name);
  // A text, or no value for null.
  std::optional<std::string> optional_text(std::string_view name);
  // true or false, or no value for null.
  std::optional<bool> optional_boolean(std::string_view name);
  // A whole number that fits in 64 bits, or no value for null.
  std::optional<std::int64_t> optional_whole_number(std::string_view name);
  // A list of at most `max` elements; `element` is called with the cursor on each. The list is
  // refused as soon as element `max` + 1 begins.
  void list(std::string_view name, std::size_t max, const std::function<void()>& element);

  // BadRequest "missing `name`" unless the member was read.
  template <class T>
  static void require(const std::optional<T>& value, std::string_view name) {
    if (!value) throw BadRequest("missing `" + std::string(name) + "`");
  }

 private:
  template <class F>
  auto syntax(F&& f) -> decltype(f());

  core::JsonCursor cursor_;
};

}  // namespace tavorin::server
