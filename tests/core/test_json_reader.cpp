// The readers must agree with the JSON library on every text: same value when both accept, a
// refusal when the library refuses. The pull cursor is checked both walking every value and
// passing over the whole text.
#include "core/json_reader.h"

#include "core/json_cursor.h"
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <random>

namespace tavorin::core {
namespace {

// Holds the project's two ways of reading JSON, read_json and the pull cursor, to the verdict of
// the JSON library. walk() builds a value from the cursor by recursion, walk_document() and
// skip_document() run it over a whole text, and expect_same_as_library() compares them all with
// Json::parse. The tests feed that one check with hand-picked texts, random documents and objects
// with repeated names. Only the nesting limit is tested without the library.
Json walk(JsonCursor& cursor) {
  switch (cursor.peek()) {
    case JsonCursor::Kind::object: {
      Json object = Json::object();
      cursor.enter_object();
      // Each level of the recursion has its own name, so an inner object does not overwrite the
      // outer one. A repeated name replaces the earlier value but keeps its place: {"a": 1, "b":
      // 2, "a": 3} gives a = 3, then b = 2.
      std::string name;
      while (cursor.next_member(name)) object[name] = walk(cursor);
      return object;
    }
    case JsonCursor::Kind::array: {
      Json array = Json::array();
      cursor.enter_array();
      while (cursor.next_element()) array.push_back(walk(cursor));
      return array;
    }
    case JsonCursor::Kind::text:
      return Json(cursor.read_text());
    case JsonCursor::Kind::number:
      // The cursor hands over the number's text and the library converts it, so a number out of
      // range such as 1e400 throws here with the library's own exception type.
      return Json::parse(cursor.read_number());
    case JsonCursor::Kind::boolean:
      return Json(cursor.read_boolean());
    case JsonCursor::Kind::null:
      cursor.read_null();
      return Json(nullptr);
  }
  return Json();
}

Json walk_document(const std::string& text) {
  JsonCursor cursor(text);
  Json value = walk(cursor);
  // Refuses whatever follows the value, as in "[1] x"; without this call such a text would pass.
  cursor.finish();
  return value;
}

// Passes over the value without building it, so mistakes in form must be found on this path too.
void skip_document(const std::string& text) {
  JsonCursor cursor(text);
  cursor.skip_value();
  cursor.finish();
}

void expect_same_as_library(const std::string& text) {
  SCOPED_TRACE("text: " + text.substr(0, 120));
  bool library_accepts = true;
  Json expected;
  try {
    expected = Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    library_accepts = false;
  }
  if (library_accepts) {
    Json got;
    ASSERT_NO_THROW(got = read_json(text));
    EXPECT_EQ(got, expected);
    // Comparing values alone would take 1 and 1.0 as equal; the written texts differ.
    EXPECT_EQ(got.dump(), expected.dump());  // member order and number types too
    Json walked;
    ASSERT_NO_THROW(walked = walk_document(text));
    EXPECT_EQ(walked.dump(), expected.dump());
    EXPECT_NO_THROW(skip_document(text));
  } else {
    EXPECT_THROW(read_json(text), JsonSyntaxError);
    // Any exception will do, because walk() can also fail in the library's number conversion and
    // not only in the cursor.
    EXPECT_ANY_THROW(walk_document(text));
    // Passing over a number checks its form only: its range is for whoever reads its value.
    if (text != "[1e400]") {
      EXPECT_THROW(skip_document(text), JsonSyntaxError);
    }
  }
}

TEST(RequestJson, AgreesWithTheJsonLibraryOnValidAndInvalidTexts) {
  const std::vector<std::string> texts = {
      // accepted
      R"({"project": "p", "files": [{"path": "a", "content_b64": "aGk="}], "n": 3})",
      " \t\r\n{ } ",
      "[]",
      "[1, -2, 3.5, -0, 0.25e3, 1E-2, 18446744073709551615]",
      "[1e400]",
      "123456789012345678901234567890",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e8\u20ac\ud83d\ude00\u0000")",
      "\"caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80\"",
      R"({"a": 1, "b": 2, "a": 3})",
      "true",
      "false",
      "null",
      R"([[[[[]]]]])",
      R"({"k": {"k": {"k": [null, true]}}})",
      // refused
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"({a: 1})",
      "01",
      "1.",
      ".5",
      "1e",
      "-",
      "--1",
      "+1",
      "tru",
      "nul",
      "[1] x",
      R"("abc)",
      "\"tab\there\"",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xff\"",
      "\"\x80\"",
      "{\"a\": 1}}",
      "[\"a\"\"b\"]",
      "NaN",
      "Infinity",
  };
  // The library decides for each text whether it must be accepted or refused; the grouping in the
  // list is not itself checked.
  for (const std::string& text : texts) expect_same_as_library(text);
}

TEST(RequestJson, RoundTripsRandomDocumentsWrittenByTheLibrary) {
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 random(11);
  auto random_text = [&] {
    std::string s;
    int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) {
      switch (random() % 5) {
        case 0:
          // Gives 0x20 to 0x7e, the printable ASCII characters.
          s += static_cast<char>(0x20 + random() % 0x5f);
          break;
        case 1:
          // Control characters, NUL included, which the library writes as escapes.
          s += static_cast<char>(random() % 0x20);
          break;
        case 2:
          // Multi-byte characters are added whole, because dump() throws on broken UTF-8.
          s += "\xc3\xa8";
          break;
        case 3:
          s += "\xf0\x9f\x98\x80";
          break;
        default:
          s += "\"\\";
          break;
      }
    }
    return s;
  };
  // A std::function, because a lambda has no name by which to call itself.
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    // Below depth 4 only the four scalar cases are drawn, so the recursion ends at depth 5 at the
    // latest.
    switch (depth > 4 ? random() % 4 : random() % 6) {
      case 0:
        return Json(random_text());
      case 1:
        // The range is -1073741824 to 3221225471, so both signs occur, as do values past 32 bits.
        return Json(static_cast<std::int64_t>(random()) - (1 << 30));
      case 2:
        return Json(static_cast<double>(random()) / 7.0);
      case 3:
        return random() % 2 ? Json(true) : Json(nullptr);
      case 4: {
        Json a = Json::array();
        for (int i = random() % 5; i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A name drawn twice overwrites its value, so these documents hold no repeated names; the
        // next test adds them.
        for (int i = random() % 5; i > 0; --i) o[random_text()] = random_value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    Json value = random_value(0);
    expect_same_as_library(value.dump());
    expect_same_as_library(value.dump(2));
    // The ASCII form writes the four-byte character as a surrogate pair of escapes, which the
    // readers must join again.
    expect_same_as_library(value.dump(-1, ' ', true));
  }
}

// Large objects take another way to their duplicate check; the value must not differ.
TEST(RequestJson, LargeObjectsWithRepeatedNamesAgreeWithTheLibrary) {
  for (int members : {15, 16, 17, 40}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      // With 16 members the names run from k0 to k12, and then k0 to k2 come again. The closing k0
      // makes 17 entries for 13 names, and its value must win in the first place.
      text += "\"k" + std::to_string(i % (members - 3)) + "\": " + std::to_string(i) + ", ";
    }
    text += "\"k0\": \"last\"}";
    expect_same_as_library(text);
  }
}

TEST(RequestJson, RefusesNestingDeeperThanTheLimit) {
  // Nesting of exactly the limit is still accepted.
  std::string ok(MAX_JSON_DEPTH, '[');
  ok += std::string(MAX_JSON_DEPTH, ']');
  EXPECT_NO_THROW(read_json(ok));
  // The brackets balance, so depth is the only ground for refusal, and it must come as an
  // exception before the recursion could use up the stack.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_THROW(read_json(deep), JsonSyntaxError);
}

}  // namespace
}  // namespace tavorin::core
