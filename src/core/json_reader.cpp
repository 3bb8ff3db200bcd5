// The whole value is built by walking a JsonCursor, so this reader and the request readers
// share one lexer: the same grammar, UTF-8 check, depth limit and error texts.
#include "core/json_reader.h"

#include <string>
#include <unordered_map>

#include "core/json_cursor.h"
#include "core/json_text.h"

namespace tavorin::core {

namespace {

// Objects up to this many members are checked for duplicate names by the plain search.
constexpr std::size_t SMALL_OBJECT = 16;

Json read_value(JsonCursor& in);

Json read_object(JsonCursor& in) {
  in.enter_object();
  Json object = Json::object();
  // The ordered object finds a member by searching all of them; past a few members an index
  // of our own keeps the duplicate check from growing with the square of the member count.
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  std::unordered_map<std::string, std::size_t> index;
  std::string key;
  while (in.next_member(key)) {
    Json value = read_value(in);
    if (members.size() < SMALL_OBJECT) {
      object[key] = std::move(value);
      continue;
    }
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
  return object;
}

Json read_array(JsonCursor& in) {
  in.enter_array();
  Json array = Json::array();
  while (in.next_element()) array.push_back(read_value(in));
  return array;
}

// The number's extent follows the JSON grammar (the cursor checks it); its value comes from the
// JSON library, so integers and floating-point numbers take the very types it gives them.
Json read_number(JsonCursor& in) {
  const std::size_t start = in.offset();
  const std::string_view text = in.read_number();
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw JsonSyntaxError("JSON parse error at byte " + std::to_string(start) +
                          ": number out of range (" + e.what() + ")");
  }
}

Json read_value(JsonCursor& in) {
  switch (in.peek()) {
    case JsonCursor::Kind::object:
      return read_object(in);
    case JsonCursor::Kind::array:
      return read_array(in);
    case JsonCursor::Kind::text:
      return Json(in.read_text());
    case JsonCursor::Kind::number:
      return read_number(in);
    case JsonCursor::Kind::boolean:
      return Json(in.read_boolean());
    case JsonCursor::Kind::null:
      in.read_null();
      return Json(nullptr);
  }
  return Json();
}

}  // namespace

Json read_json(std::string_view text) {
  JsonCursor in(text);
  Json value = read_value(in);
  in.finish();
  return value;
}

}  // namespace tavorin::core
