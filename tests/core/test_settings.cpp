// Loading and saving the settings and the hash state, the access key and the secret store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settings.h"
#include "settings_fixture.h"

namespace tavorin::core {
namespace {

TEST_F(SettingsTest, NoFileGivesTheFiveDefaultsAndWritesNothing) {
  Config cfg = load_config(files_, deployment_, nullptr);
  Json d = cfg.snapshot();
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "api_key", "pc_name", "projects",
                                            "sync_interval"}));
  EXPECT_EQ(d["server"], "https://sync.example.org");
  EXPECT_EQ(d["api_key"], deployment_.default_api_key);
  EXPECT_EQ(d["pc_name"], "PC-" + host_name());
  EXPECT_EQ(d["projects"], Json::object());
  EXPECT_EQ(d["sync_interval"], 30);
  EXPECT_FALSE(fs::exists(files_.config));
}

TEST_F(SettingsTest, LegacyUrlMigratedOnlyWhenExactlyEqual) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:7850", true},   {"http://203.0.113.7:7850", true},
      {"http://127.0.0.1:7850/", false}, {"HTTP://127.0.0.1:7850", false},
      {" http://127.0.0.1:7850", false}, {"https://other.example", false}};
  for (auto [url, migrated] : cases) {
    SCOPED_TRACE(url);
    // The log stays open (and, on Windows, cannot be removed): count what each case adds.
    const int before = log_lines_containing("Migrated server URL");
    std::string original = std::string("{\n  \"server\": \"") + url + "\",\n  \"projects\": {}\n}";
    write(files_.config, original);
    Config cfg = load_config(files_, deployment_, nullptr);
    EXPECT_EQ(cfg.server_url(), migrated ? "https://sync.example.org" : url);
    EXPECT_EQ(read(files_.config),
              migrated ? "{\n  \"server\": \"https://sync.example.org\",\n  \"projects\": {}\n}"
                       : original);
    EXPECT_EQ(log_lines_containing("Migrated server URL to https://sync.example.org"),
              before + (migrated ? 1 : 0));
    // A second start finds nothing left to migrate.
    load_config(files_, deployment_, nullptr);
    EXPECT_EQ(log_lines_containing("Migrated server URL"), before + (migrated ? 1 : 0));
  }
}

TEST_F(SettingsTest, PresentFileKeepsOrderUnknownKeysAndGetsNoDefaults) {
  const std::string original =
      "{\n"
      "  \"projects\": {\n"
      "    \"citt\xC3\xA0\": {\n"
      "      \"path\": \"/home/x/citt\xC3\xA0\",\n"
      "      \"last_sync\": \"2025-03-07 18:42\"\n"
      "    }\n"
      "  },\n"
      "  \"my_own_key\": [\n"
      "    1,\n"
      "    \"two\"\n"
      "  ],\n"
      "  \"server\": \"https://a.example\",\n"
      "  \"pc_name\": \"PC-\xF0\x9F\x98\x80\"\n"
      "}";
  write(files_.config, original);
  Config cfg = load_config(files_, deployment_, nullptr);
  EXPECT_FALSE(cfg.snapshot().contains("sync_interval"));
  save_config(cfg);
  EXPECT_EQ(read(files_.config), original);

  cfg.change([](Json& d) { d["projects"]["new"] = Json{{"path", "/p"}}; });
  save_config(cfg);
  Json reread = parse_json(read(files_.config));
  EXPECT_EQ(reread["my_own_key"], Json::parse("[1, \"two\"]"));
  EXPECT_FALSE(reread.contains("api_key"));
  EXPECT_FALSE(reread.contains("sync_interval"));
  EXPECT_EQ(reread["projects"].begin().key(), "citt\xC3\xA0");
}

TEST_F(SettingsTest, ByteOrderMarkAcceptedAndBadFilesRefusedUntouched) {
  write(files_.config, "\xEF\xBB\xBF{\"server\": \"https://b.example\"}");
  EXPECT_EQ(load_config(files_, deployment_, nullptr).server_url(), "https://b.example");

  for (const char* bad : {"{\"server\": ", "[1, 2]", "", "\"text\""}) {
    SCOPED_TRACE(bad);
    write(files_.config, bad);
    try {
      load_config(files_, deployment_, nullptr);
      ADD_FAILURE() << "loaded an unreadable config.json";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(files_.config.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(files_.config), bad);
  }
}

// What each stored form of a setting reads as: the same rule for every text setting, and the
// interval's two readings (the pause, and the form's text).
TEST(TypedSettings, OddStoredValuesReadAsBefore) {
  const Json absent = Json::object();
  struct TextCase {
    Json stored;  // discarded: the member is absent
    std::string reads;
  };
  const TextCase texts[] = {{Json::value_t::discarded, ""},
                            {nullptr, ""},
                            {42, ""},
                            {true, ""},
                            {Json::array({"a"}), ""},
                            {Json{{"url", "https://x"}}, ""},
                            {"", ""},
                            {"https://x.example/s", "https://x.example/s"},
                            {"PC-citt\xC3\xA0", "PC-citt\xC3\xA0"}};
  for (const TextCase& c : texts) {
    for (const char* key : {"server", "api_key", "pc_name"}) {
      SCOPED_TRACE(std::string(key) + " = " + (c.stored.is_discarded() ? "-" : c.stored.dump()));
      Json d = absent;
      if (!c.stored.is_discarded()) d[key] = c.stored;
      const Config cfg(SettingsFiles::in("unused"), d, nullptr);
      const ServerAccess access = cfg.server_access();
      EXPECT_EQ(std::string(key) == "server" ? access.url : access.key,
                std::string(key) == "pc_name" ? "" : c.reads);
      EXPECT_EQ(cfg.server_url(), std::string(key) == "server" ? c.reads : "");
      EXPECT_EQ(cfg.pc_name(), std::string(key) == "pc_name" ? c.reads : "");
    }
  }

  struct IntervalCase {
    Json stored;
    std::optional<long long> seconds;
    std::string shown;
  };
  const IntervalCase intervals[] = {
      {Json::value_t::discarded, std::nullopt, "30"},
      {nullptr, std::nullopt, "null"},
      {"ten", std::nullopt, "ten"},
      {"45", std::nullopt, "45"},
      {true, std::nullopt, "true"},
      {Json::array({5}), std::nullopt, "[5]"},
      {45, 45, "45"},
      {0, 0, "0"},
      {-5, -5, "-5"},
      {2.7, 2, "2.7"},
      {-2.7, -2, "-2.7"},
      {5'000'000'000LL, MAX_STORED_INTERVAL, "5000000000"},
      {std::uint64_t{18446744073709551615u}, MAX_STORED_INTERVAL, "18446744073709551615"},
      {-9'000'000'000'000'000'000LL, -MAX_STORED_INTERVAL, "-9000000000000000000"},
      {1e300, MAX_STORED_INTERVAL, "1e+300"},
      {-1e300, -MAX_STORED_INTERVAL, "-1e+300"}};
  for (const IntervalCase& c : intervals) {
    SCOPED_TRACE(c.stored.is_discarded() ? "absent" : c.stored.dump());
    Json d = absent;
    if (!c.stored.is_discarded()) d["sync_interval"] = c.stored;
    const Config cfg(SettingsFiles::in("unused"), d, nullptr);
    EXPECT_EQ(cfg.sync_interval(), c.seconds);
    EXPECT_EQ(cfg.sync_interval_text(), c.shown);
  }
}

TEST(TypedSettings, OnlyANameThatIsATextAndNotEmptyIsKept) {
  const std::pair<Json, bool> cases[] = {
      {Json::value_t::discarded, true}, {nullptr, true}, {"", true},        {42, true},
      {Json::array({"PC-a"}), true},    {" ", false},    {"PC-mine", false}};
  for (const auto& [stored, fills] : cases) {
    SCOPED_TRACE(stored.is_discarded() ? "absent" : stored.dump());
    Json d = {{"my_own", 1}};
    if (!stored.is_discarded()) d["pc_name"] = stored;
    Config cfg(SettingsFiles::in("unused"), d, nullptr);
    EXPECT_EQ(cfg.fill_in_pc_name(), fills);
    const Json after = cfg.snapshot();
    EXPECT_EQ(after["pc_name"], fills ? Json(default_pc_name()) : stored);
    EXPECT_EQ(after["my_own"], 1);
    EXPECT_FALSE(cfg.fill_in_pc_name());
  }
}

// The writes change their own members in place and nothing else: config.json keeps its order,
// its members of other types and the ones this program does not know.
TEST_F(SettingsTest, TypedWritesKeepTheOtherMembersAndTheirOrder) {
  // The file with these three members' values (JSON texts) and the rest as it was.
  const auto file_with = [](const std::string& interval, const std::string& pc,
                            const std::string& server) {
    return "{\n"
           "  \"sync_interval\": " +
           interval +
           ",\n"
           "  \"my_own_key\": {\n"
           "    \"a\": null\n"
           "  },\n"
           "  \"pc_name\": " +
           pc +
           ",\n"
           "  \"projects\": {\n"
           "    \"p\": {\n"
           "      \"path\": \"/p\",\n"
           "      \"colour\": \"blue\"\n"
           "    }\n"
           "  },\n"
           "  \"server\": " +
           server +
           "\n"
           "}";
  };
  write(files_.config, file_with("\"soon\"", "42", "null"));
  Config cfg = load_config(files_, deployment_, nullptr);
  cfg.set_user_settings({{"https://new.example", "k_new"}, "PC-new", 60});
  save_config(cfg);
  // The key reaches no file: without a store it stays in memory.
  EXPECT_EQ(read(files_.config), file_with("60", "\"PC-new\"", "\"https://new.example\""));
  EXPECT_EQ(cfg.server_access().key, "k_new");

  cfg.set_pc_name("PC-other");
  cfg.set_server_access({"https://third.example", "k_third"});
  const Json d = cfg.snapshot();
  std::vector<std::string> order;
  for (const auto& [k, v] : d.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"sync_interval", "my_own_key", "pc_name", "projects",
                                             "server", "api_key"}));
  EXPECT_EQ(d["pc_name"], "PC-other");
  EXPECT_EQ(d["server"], "https://third.example");
  EXPECT_EQ(d["sync_interval"], 60);
  EXPECT_EQ(d["projects"]["p"]["colour"], "blue");
}

TEST_F(SettingsTest, FailedSaveIsAClearError) {
  Config cfg = load_config(SettingsFiles::in(dir_ / "missing" / "folder"), deployment_, nullptr);
  try {
    save_config(cfg);
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
  }
}

TEST_F(SettingsTest, LogLineIsTimeBlankMessage) {
  log::info("Server back online");
  std::ifstream in(files_.log);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d Server back online)"))) << line;
}

// The real secret store: the Secret Service of the test session on Linux (scripts/test-session
// starts gnome-keyring), the Credential Manager on Windows.
class SecretStoreTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (!secret_store_reachable()) GTEST_SKIP() << "no D-Bus session bus to test on";
    account_ = "test-" + dir_.filename().string() + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string account_;
};

TEST_F(SecretStoreTest, KeyInConfigMovesToTheStoreAtTheNextSave) {
  std::shared_ptr<SecretStore> store = make_secret_store(std::chrono::seconds(5), account_);
  try {
    store->store("placeholder");
  } catch (const SecretStoreError& e) {
    GTEST_SKIP() << "no usable Secret Service: " << e.what();
  }
  write(files_.config,
        "{\n  \"server\": \"https://a.example\",\n  \"api_key\": \"k_from_file\"\n}");
  Config cfg = load_config(files_, deployment_, store);
  EXPECT_EQ(cfg.server_access().key, "k_from_file");
  save_config(cfg);
  EXPECT_EQ(read(files_.config), "{\n  \"server\": \"https://a.example\"\n}");
  EXPECT_EQ(store->lookup(), "k_from_file");

  // The next start finds the key in the store, not in the file.
  Config again =
      load_config(files_, deployment_, make_secret_store(std::chrono::seconds(5), account_));
  EXPECT_EQ(again.server_access().key, "k_from_file");

  // Erased (as when the settings are deleted), the key is gone; erasing nothing is no failure.
  store->erase();
  EXPECT_EQ(make_secret_store(std::chrono::seconds(5), account_)->lookup(), std::nullopt);
  EXPECT_NO_THROW(store->erase());
}

TEST_F(SecretStoreTest, EachSettingsFolderKeepsItsOwnKey) {
  auto store_for = [](const fs::path& dir) {
    return std::shared_ptr<SecretStore>(
        make_secret_store(std::chrono::seconds(5), access_key_account(dir)));
  };
  const SettingsFiles pc1 = SettingsFiles::in(dir_ / "pc1"), pc2 = SettingsFiles::in(dir_ / "pc2");
  for (const auto& [files, key] : {std::pair{pc1, "key_one"}, std::pair{pc2, "key_two"}}) {
    fs::create_directories(files.dir);
    write(files.config, std::string("{\n  \"api_key\": \"") + key + "\"\n}");
    Config cfg = load_config(files, deployment_, store_for(files.dir));
    try {
      save_config(cfg);
    } catch (const SecretStoreError& e) {
      GTEST_SKIP() << "no usable Secret Service: " << e.what();
    }
    EXPECT_EQ(read(files.config), "{}");
  }
  EXPECT_EQ(load_config(pc1, deployment_, store_for(pc1.dir)).server_access().key, "key_one");
  EXPECT_EQ(load_config(pc2, deployment_, store_for(pc2.dir)).server_access().key, "key_two");
}

TEST_F(SecretStoreTest, NoKeyAnywhereFallsBackToTheDefault) {
  Config cfg =
      load_config(files_, deployment_, make_secret_store(std::chrono::seconds(5), account_));
  EXPECT_EQ(cfg.server_access().key, deployment_.default_api_key);
}

}  // namespace
}  // namespace tavorin::core

namespace tavorin::core {
namespace {

TEST(Deployment, MissingFileIsEmptyBadMembersAreErrors) {
  namespace fs = std::filesystem;
  fs::path dir =
      fs::temp_directory_path() / ("tavorin-deploy-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  Deployment none = read_deployment(dir / "absent.json");
  EXPECT_TRUE(none.default_server.empty() && none.old_servers.empty() &&
              none.update_base_url.empty());

  std::ofstream(dir / "good.json")
      << R"({"default_server": "https://s.example", "default_api_key": "k",
      "old_servers": ["http://203.0.113.7:7850", "http://127.0.0.1:7850"],
      "update_base_url": "https://u.example",
      "update_signer_sha256": ["AB:CD:ef01 23456789abcdef0123456789abcdef0123456789abcdef0123456789"]})";
  Deployment d = read_deployment(dir / "good.json");
  EXPECT_EQ(d.default_server, "https://s.example");
  EXPECT_EQ(d.default_api_key, "k");
  EXPECT_EQ(d.old_servers,
            (std::vector<std::string>{"http://203.0.113.7:7850", "http://127.0.0.1:7850"}));
  EXPECT_EQ(d.update_base_url, "https://u.example");
  // Written the way certificate tools print it; kept in one form.
  EXPECT_EQ(d.update_signers,
            (std::vector<std::string>{
                "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}));

  for (const char* bad :
       {R"({"default_server": 3})", R"({"old_servers": "x"})", "[]", "{",
        R"({"update_signer_sha256": "abcd"})", R"({"update_signer_sha256": ["abcd"]})"}) {
    std::ofstream(dir / "bad.json") << bad;
    EXPECT_THROW(read_deployment(dir / "bad.json"), std::runtime_error) << bad;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavorin::core
