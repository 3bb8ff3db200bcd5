// The project list of the settings: reading it typed, editing it, and what a list that is not
// an object does.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/json_text.h"
#include "core/project_list.h"
#include "core/settings.h"
#include "settings_fixture.h"

namespace tavorin::core {
namespace {

Config config_with(Json data) {
  return Config(SettingsFiles::in("unused-settings-dir"), std::move(data), nullptr);
}

std::vector<std::string> names_of(const std::vector<ProjectEntry>& entries) {
  std::vector<std::string> out;
  for (const ProjectEntry& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

ProjectEntry plain_entry(const std::string& name, const std::string& path) {
  ProjectEntry e;
  e.name = name;
  e.path = path;
  return e;
}

// Missing and null read as an empty list, and an edit makes it an object; any other value that
// is not an object is refused by every read and every edit, which then change nothing.
TEST(ProjectList, MissingNullAndNonObjectLists) {
  struct Case {
    const char* what;
    const char* settings;
    bool refused;
  };
  const Case cases[] = {
      {"missing", R"({"server": "s"})", false},
      {"null", R"({"server": "s", "projects": null})", false},
      {"empty", R"({"server": "s", "projects": {}})", false},
      {"an array", R"({"server": "s", "projects": [{"path": "/p"}]})", true},
      {"a text", R"({"server": "s", "projects": "shop"})", true},
      {"a number", R"({"server": "s", "projects": 3})", true},
      {"false", R"({"server": "s", "projects": false})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json before = parse_json(c.settings);
    Config cfg = config_with(before);
    const std::vector<std::function<void()>> reads = {
        [&] { EXPECT_TRUE(listed_projects(cfg).empty()); },
        [&] { EXPECT_FALSE(find_project(cfg, "shop")); },
        [&] { EXPECT_EQ(project_folder(cfg, "shop"), ""); },
        [&] { EXPECT_FALSE(is_listed(cfg, "shop")); },
        [&] { EXPECT_FALSE(remove_project(cfg, "shop")); },
        [&] { check_project_list(cfg.snapshot()); },
    };
    for (const auto& read : reads) {
      if (c.refused) {
        EXPECT_THROW(read(), ProjectListError);
      } else {
        EXPECT_NO_THROW(read());
      }
      EXPECT_EQ(cfg.snapshot(), before);
    }
    EXPECT_THROW(stamp_last_sync(cfg, "shop"), ProjectListError);
    EXPECT_EQ(cfg.snapshot(), before);

    if (c.refused) {
      EXPECT_THROW(put_project(cfg, plain_entry("shop", "/w/shop")), ProjectListError);
      EXPECT_EQ(cfg.snapshot(), before);
      try {
        listed_projects(cfg);
      } catch (const ProjectListError& e) {
        EXPECT_NE(std::string(e.what()).find("projects is not an object"), std::string::npos)
            << e.what();
      }
    } else {
      put_project(cfg, plain_entry("shop", "/w/shop"));
      const Json after = cfg.snapshot();
      EXPECT_EQ(after["projects"], parse_json(R"({"shop": {"path": "/w/shop"}})"));
      EXPECT_EQ(after["server"], "s");
      EXPECT_EQ(keys_of(after).front(), "server");
    }
  }
}

// The typed view of each entry: members of the wrong type read as their defaults, an entry that
// is not an object as a name without a folder, and the members the type does not name are kept.
TEST(ProjectList, EntriesReadTypedInSettingsOrder) {
  Config cfg = config_with(parse_json(R"({"projects": {
      "zeta": {"path": "/w/zeta", "last_sync": "2025-03-07 18:42", "left_over": 4,
               "imported": true, "colour": "red"},
      "alpha": {"path": 7, "last_sync": 1, "left_over": "3", "imported": "yes"},
      "odd": "just a text",
      "citt\u00e0": {"path": "/w/citt\u00e0"}}})"));
  const std::vector<ProjectEntry> listed = listed_projects(cfg);
  ASSERT_EQ(names_of(listed), (std::vector<std::string>{"zeta", "alpha", "odd", "citt\xC3\xA0"}));

  EXPECT_EQ(listed[0].path, "/w/zeta");
  EXPECT_EQ(listed[0].last_sync, "2025-03-07 18:42");
  EXPECT_EQ(listed[0].left_over, 4);
  EXPECT_TRUE(listed[0].imported);
  ASSERT_TRUE(listed[0].unknown);
  EXPECT_EQ(*listed[0].unknown, parse_json(R"({"colour": "red"})"));

  for (const ProjectEntry& e : {listed[1], listed[2]}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.path, "");
    EXPECT_EQ(e.last_sync, "");
    EXPECT_EQ(e.left_over, 0);
    EXPECT_FALSE(e.imported);
    EXPECT_FALSE(e.unknown);
  }
  EXPECT_EQ(listed[3].path, "/w/citt\xC3\xA0");

  EXPECT_EQ(project_folder(cfg, "zeta"), "/w/zeta");
  EXPECT_EQ(project_folder(cfg, "odd"), "");
  EXPECT_TRUE(is_listed(cfg, "odd"));
  EXPECT_FALSE(is_listed(cfg, "Zeta"));
  EXPECT_FALSE(find_project(cfg, "nowhere"));
}

// A stamp rewrites only last_sync and left_over: every other member stays, in its place, with
// its value as it was (an unknown member, a path of the wrong type).
TEST(ProjectList, StampKeepsTheEntrysOtherMembersInPlace) {
  const char* entry = R"({"note": {"a": [1, 2]}, "path": "/w/shop", "left_over": 9,
                          "imported": true, "last_sync": "2020-01-01 00:00", "z": null})";
  Config cfg = config_with(Json{
      {"projects",
       {{"first", {{"path", "/w/first"}}}, {"shop", parse_json(entry)}, {"last", {{"path", 5}}}}}});
  stamp_last_sync(cfg, "shop", 3);
  Json stamped = cfg.snapshot()["projects"];
  EXPECT_EQ(keys_of(stamped), (std::vector<std::string>{"first", "shop", "last"}));
  EXPECT_EQ(keys_of(stamped["shop"]),
            (std::vector<std::string>{"note", "path", "left_over", "imported", "last_sync", "z"}));
  EXPECT_EQ(stamped["shop"]["left_over"], 3);
  const std::string now = stamped["shop"]["last_sync"].get<std::string>();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << now;
  EXPECT_EQ(stamped["shop"]["note"], parse_json(R"({"a": [1, 2]})"));
  EXPECT_TRUE(stamped["shop"]["z"].is_null());
  EXPECT_EQ(stamped["first"], (Json{{"path", "/w/first"}}));

  stamp_last_sync(cfg, "shop");
  stamped = cfg.snapshot()["projects"];
  EXPECT_FALSE(stamped["shop"].contains("left_over"));
  EXPECT_EQ(keys_of(stamped["shop"]),
            (std::vector<std::string>{"note", "path", "imported", "last_sync", "z"}));

  // A path of the wrong type is not this code's to mend.
  stamp_last_sync(cfg, "last");
  EXPECT_EQ(cfg.snapshot()["projects"]["last"]["path"], 5);
}

// An entry gone (or never an object) is not re-created by a stamp.
TEST(ProjectList, StampOfAnEntryThatIsNotThereChangesNothing) {
  const Json before = parse_json(R"({"projects": {"odd": [1], "shop": {"path": "/w/shop"}}})");
  Config cfg = config_with(before);
  for (const char* name : {"gone", "odd", "Shop"}) {
    SCOPED_TRACE(name);
    try {
      stamp_last_sync(cfg, name);
      ADD_FAILURE() << "stamped";
    } catch (const ProjectListError& e) {
      EXPECT_EQ(std::string(e.what()),
                "project '" + std::string(name) + "' is no longer in the list");
    }
    EXPECT_EQ(cfg.snapshot(), before);
  }
}

// A new entry goes last; one of a name already listed takes that entry's place and holds only
// what the new one says; a removal keeps the others' order; a name not there removes nothing.
TEST(ProjectList, PutAndRemoveKeepTheOrder) {
  Config cfg = config_with(parse_json(R"({"projects": {
      "b": {"path": "/w/b", "last_sync": "2020-01-01 00:00", "extra": 1},
      "a": {"path": "/w/a"}, "c": {"path": "/w/c"}}})"));
  put_project(cfg, plain_entry("aa", "/w/aa"));
  ProjectEntry imported = plain_entry("b", "/x/b");
  imported.imported = true;
  put_project(cfg, imported);
  EXPECT_EQ(names_of(listed_projects(cfg)), (std::vector<std::string>{"b", "a", "c", "aa"}));
  EXPECT_EQ(cfg.snapshot()["projects"]["b"], parse_json(R"({"path": "/x/b", "imported": true})"));

  EXPECT_TRUE(remove_project(cfg, "a"));
  const Json before = cfg.snapshot();
  for (const char* absent : {"a", "A", "", "../c"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(remove_project(cfg, absent));
    EXPECT_EQ(cfg.snapshot(), before);
  }
  EXPECT_EQ(names_of(listed_projects(cfg)), (std::vector<std::string>{"b", "c", "aa"}));
}

// What put writes for each typed member, and that an entry read and put back is the same text.
TEST(ProjectList, PutWritesTheTypedMembersAndKeepsTheUnknownOnes) {
  struct Case {
    const char* what;
    ProjectEntry entry;
    const char* stored;
  };
  ProjectEntry full = plain_entry("p", "/w/p");
  full.imported = true;
  full.last_sync = "2025-03-07 18:42";
  full.left_over = 2;
  full.unknown = std::make_shared<const Json>(parse_json(R"({"k": [true], "path": "shadow"})"));
  const Case cases[] = {
      {"a folder alone", plain_entry("p", "/w/p"), R"({"path": "/w/p"})"},
      {"every member", full,
       R"({"path": "/w/p", "imported": true, "last_sync": "2025-03-07 18:42", "left_over": 2,
           "k": [true]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg = config_with(Json::object());
    put_project(cfg, c.entry);
    const Json stored = cfg.snapshot()["projects"]["p"];
    EXPECT_EQ(stored.dump(), parse_json(c.stored).dump());

    const std::optional<ProjectEntry> read = find_project(cfg, "p");
    ASSERT_TRUE(read);
    put_project(cfg, *read);
    EXPECT_EQ(cfg.snapshot()["projects"]["p"].dump(), stored.dump());
  }
}

// A config.json whose list is not an object does not load, and stays as it was; a null one
// loads as an empty list.
TEST_F(SettingsTest, ConfigWithAListThatIsNotAnObject) {
  const std::string refused = R"({"server": "https://s", "projects": ["shop"]})";
  write(files_.config, refused);
  try {
    load_config(files_, deployment_, nullptr);
    ADD_FAILURE() << "loaded";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find(files_.config.string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("projects is not an object"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(read(files_.config), refused);

  write(files_.config, R"({"server": "https://s", "projects": null})");
  Config cfg = load_config(files_, deployment_, nullptr);
  EXPECT_TRUE(listed_projects(cfg).empty());
  put_project(cfg, plain_entry("shop", "/w/shop"));
  save_config(cfg);
  EXPECT_EQ(parse_json(read(files_.config))["projects"],
            parse_json(R"({"shop": {"path": "/w/shop"}})"));
}

}  // namespace
}  // namespace tavorin::core
