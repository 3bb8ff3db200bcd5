// The exact texts of config.json, hashes.json and request bodies.
#include <gtest/gtest.h>

#include <random>

#include "core/json_text.h"
#include "core/protocol.h"

namespace tavorin::core {
namespace {

// Pins down, byte for byte, the JSON that the project writes, and how replies from the server are
// read. Each table row gives one value with its two texts: the indented form keeps UTF-8 as it is,
// the compact one escapes what lies outside ASCII and puts a blank after commas and colons.
// Request bodies are checked through to_json and the compact writer. The compact writer's escapes
// are also compared with the library's on random strings. The Protocol tests go the other way and
// show which odd replies are replaced by defaults, dropped or clamped.
struct TextCase {
  const char* name;
  Json value;
  const char* indented;
  const char* compact;
};

TEST(JsonText, TableOfValuesAndTheirExactTexts) {
  // The names are not in alphabetical order, so a writer or a Json type that sorts members would
  // show.
  Json ordered = Json::object();
  ordered["zeta"] = 1;
  ordered["alpha"] = "a";
  Json nested = Json::object();
  nested["projects"] = Json::object();
  nested["list"] = Json::array();
  Json inner = Json::object();
  inner["path"] = "C:\\Work\\citt\xC3\xA0";
  inner["last_sync"] = "2025-03-07 18:42";
  // Set only once inner is filled, because the assignment copies it.
  nested["projects"]["citt\xC3\xA0"] = inner;

  const TextCase cases[] = {
      {"empty object", Json::object(), "{}", "{}"},
      {"empty list", Json::array(), "[]", "[]"},
      {"member order kept", ordered, "{\n  \"zeta\": 1,\n  \"alpha\": \"a\"\n}",
       "{\"zeta\": 1, \"alpha\": \"a\"}"},
      {"non-ASCII", Json("citt\xC3\xA0"), "\"citt\xC3\xA0\"", "\"citt\\u00e0\""},
      {"astral character", Json("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
      {"DEL and controls", Json(std::string("a\x7f\tb\x01/")), "\"a\x7f\\tb\\u0001/\"",
       "\"a\\u007f\\tb\\u0001/\""},
      {"nested", nested,
       "{\n  \"projects\": {\n    \"citt\xC3\xA0\": {\n      \"path\": "
       "\"C:\\\\Work\\\\citt\xC3\xA0\",\n      \"last_sync\": \"2025-03-07 18:42\"\n    }\n  },\n"
       "  \"list\": []\n}",
       "{\"projects\": {\"citt\\u00e0\": {\"path\": \"C:\\\\Work\\\\citt\\u00e0\", "
       "\"last_sync\": \"2025-03-07 18:42\"}}, \"list\": []}"},
      {"list of scalars", Json::parse("[1, true, null, \"x\"]"),
       "[\n  1,\n  true,\n  null,\n  \"x\"\n]", "[1, true, null, \"x\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_indented(c.value, "\n"), c.indented);
    EXPECT_EQ(json_compact_ascii(c.value), c.compact);
  }
}

TEST(JsonText, WindowsLineEndsOnlyBetweenLines) {
  Json v = Json::object();
  v["a"] = "line\nbreak";
  v["b"] = Json::object();
  // The line feed inside the value is written as an escape, so it does not turn into CR LF. An
  // empty object stays on one line.
  EXPECT_EQ(json_indented(v, "\r\n"), "{\r\n  \"a\": \"line\\nbreak\",\r\n  \"b\": {}\r\n}");
}

TEST(JsonText, PushRequestBodyInProtocolOrder) {
  // The members must come out as project, pc_name, category, files, source, whatever order a
  // sorting map would give. The slash in the path is not escaped.
  PushRequest r{"caff\xC3\xA8", "PC-x", CATEGORY_PROJECT_FILES, {{"a/b.txt", "aGk="}}, "app"};
  EXPECT_EQ(
      json_compact_ascii(to_json(r)),
      "{\"project\": \"caff\\u00e8\", \"pc_name\": \"PC-x\", \"category\": \"project-files\", "
      "\"files\": [{\"path\": \"a/b.txt\", \"content_b64\": \"aGk=\"}], \"source\": \"app\"}");
  PullRequest p{"shop", "PC-x", CATEGORY_CLAUDE_DATA, 7};
  EXPECT_EQ(json_compact_ascii(to_json(p)),
            "{\"project\": \"shop\", \"pc_name\": \"PC-x\", \"category\": \"claude-data\", "
            "\"offset\": 7}");
}

// Broken text must raise an error and not be replaced silently. Decoded loosely, C0 AF would give
// a slash, ED A0 80 the surrogate U+D800 and F4 90 80 80 the value U+110000.
TEST(JsonText, InvalidUtf8IsAnError) {
  // Truncated, overlong, a surrogate, past U+10FFFF, a stray continuation byte.
  for (const char* bad : {"\xC3", "a\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_THROW(json_compact_ascii(Json(std::string(bad))), nlohmann::json::type_error) << bad;
}

TEST(JsonText, StringsEscapeExactlyAsTheLibraryDoes) {
  // Random texts over a mix of code points, against nlohmann's own ASCII escaping.
  std::mt19937 rng(7);
  // Holds the characters with short escapes and both sides of each change in UTF-8 length: 0x7F
  // and 0x80, 0x7FF and 0x800, 0xFFFF and 0x10000. Surrogates are left out, because the library
  // refuses to write them.
  const char32_t pool[] = {U'a',  U'"',  U'\\',  U'/',    U'\b',   U'\f',   U'\n',
                           U'\r', U'\t', 0x01,   0x1F,    0x7F,    0x80,    0xE8,
                           0x7FF, 0x800, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    // Draws 0 to 11 characters, so the empty string is covered too.
    for (int k = rng() % 12; k > 0; --k) {
      char32_t cp = pool[rng() % std::size(pool)];
      if (cp < 0x80) {
        text.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        // For example 0xE8 gives C3 A8: the upper bits 3 go into the first byte, the lower six,
        // 0x28, into the second.
        text += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      } else if (cp < 0x10000) {
        text += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
      } else {
        // For example 0x1F600 gives F0 9F 98 80.
        text +=
            {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
             static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
    }
    // Only bare strings are compared, because in lists and objects the library's compact form has
    // no blanks after commas and colons.
    ASSERT_EQ(json_compact_ascii(Json(text)), Json(text).dump(-1, ' ', true));
  }
}

TEST(Protocol, CountsAsSet) {
  Json reply = Json::parse(
      R"({"t": true, "f": false, "zero": 0, "one": 2, "empty": "", "text": "x", "nil": null,
          "list": [], "items": [1], "obj": {}})");
  // Empty texts, lists and objects count as not set, just like zero, false, null and a missing
  // member.
  const std::pair<const char*, bool> cases[] = {{"t", true},    {"f", false},     {"zero", false},
                                                {"one", true},  {"empty", false}, {"text", true},
                                                {"nil", false}, {"list", false},  {"items", true},
                                                {"obj", false}, {"absent", false}};
  for (auto [key, expected] : cases) EXPECT_EQ(counts_as_set(reply, key), expected) << key;
  // A reply that is no object counts as not set and does not throw, although the library throws
  // when a list is asked for a named member.
  EXPECT_FALSE(counts_as_set(Json::array(), "ok"));
}

TEST(Protocol, ServerProjectsTakeDefaultsAndDropBadElements) {
  Json reply = Json::parse(R"({"projects": [
      {"name": "a", "total_size": 10, "pcs": ["PC-1", 3, "PC-2"]},
      {"total_size": 5}, 7, {"name": 9},
      {"name": "b", "last_modified": "2025-01-02 03:04", "project_files": 2, "claude_files": 1}]})");
  auto list = server_projects_from(reply);
  // Five elements go in and two come out: one has no name, one is a bare number and one has a
  // number for its name.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[0].total_size, 10);
  // The number among the names is dropped, and the project that lists it is kept.
  EXPECT_EQ(list[0].pcs, (std::vector<std::string>{"PC-1", "PC-2"}));
  EXPECT_EQ(list[1].last_modified, "2025-01-02 03:04");
  EXPECT_EQ(list[1].total_size, 0);
  EXPECT_EQ(list[1].project_files, 2);
  // A reply without the list gives an empty result, not an error.
  EXPECT_TRUE(server_projects_from(Json::parse("{}")).empty());
  EXPECT_EQ(push_response_from(Json::parse(R"({"ok": true})")).saved, 0);
  EXPECT_FALSE(push_response_from(Json::parse(R"({"ok": false, "saved": 3})")).ok);
  // Counts out of range are clamped, not converted with undefined behaviour.
  EXPECT_EQ(push_response_from(Json::parse(R"({"ok": true, "saved": 1e300})")).saved, INT64_MAX);
  EXPECT_EQ(push_response_from(Json::parse(R"({"ok": true, "saved": -1e300})")).saved, INT64_MIN);
  // This is 2^64 - 1, which the library keeps as an unsigned number; a plain cast to a signed
  // 64-bit integer would give -1.
  EXPECT_EQ(push_response_from(Json::parse(R"({"ok": true, "saved": 18446744073709551615})")).saved,
            INT64_MAX);
  // Fractions are cut off, not rounded, so 7.9 gives 7.
  EXPECT_EQ(push_response_from(Json::parse(R"({"ok": true, "saved": 7.9})")).saved, 7);
}

}  // namespace
}  // namespace tavorin::core
