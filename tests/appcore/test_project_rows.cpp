// The unified project list and the size text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "appcore/project_rows.h"

namespace tavorin::appcore {
namespace {

TEST(FormatSize, RoundsHalfToEven) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},
      {1024, "1 KB"},       {1536, "2 KB"},
      {2560, "2 KB"},       {3584, "4 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},  {1415578, "1.4 MB"},
      {1205862, "1.1 MB"},  {10485760, "10.0 MB"},
      {1153434, "1.1 MB"},  {5368709120, "5120.0 MB"},
  };
  for (auto [size, text] : cases) EXPECT_EQ(format_size(size), text) << size;
}

TEST(UnifiedList, TableOfCases) {
  auto existing = std::filesystem::temp_directory_path();
  Json projects = Json::parse(R"({
      "Zeta": {"path": ")" + existing.generic_string() +
                              R"(", "last_sync": "2025-03-07 18:42"},
      "gone": {"path": "/no/such/folder/anywhere", "last_sync": ""},
      "beta": {"path": ")" + existing.generic_string() +
                              R"("},
      "nopath": {}})");
  Json reply = Json::parse(R"({"projects": [
      {"name": "beta", "total_size": 2048, "last_modified": "2025-01-01 10:00", "pcs": ["PC-1"]},
      {"name": "alpha", "total_size": 5, "last_modified": "2025-02-02 11:11", "pcs": ["PC-1", "PC-2"]},
      {"name": "lonely"},
      {"name": "alpha", "total_size": 7, "pcs": ["PC-3", "PC-4"]}]})");

  auto rows = build_unified_list(projects, reply);
  struct Expect {
    const char *name, *type, *stato;
    std::int64_t size;
    const char *last_sync, *tag;
  };
  const Expect expected[] = {
      {"Zeta", "local", "Sincronizzato", 0, "2025-03-07 18:42", "local"},  // unknown to the server
      {"gone", "local", "Non trovato", 0, "", "server"},                   // missing folder
      {"beta", "local", "Sincronizzato", 2048, "2025-01-01 10:00", "local"},  // empty last_sync
      {"nopath", "local", "Non trovato", 0, "", "server"},
      {"alpha", "server", "Sul server (PC-1, PC-2)", 5, "2025-02-02 11:11", "server"},
      {"lonely", "server", "Sul server", 0, "", "server"},              // pcs empty
      {"alpha", "server", "Sul server (PC-3, PC-4)", 7, "", "server"},  // each record is a row
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].type, expected[i].type);
    EXPECT_EQ(rows[i].stato, expected[i].stato);
    EXPECT_EQ(rows[i].size, expected[i].size);
    EXPECT_EQ(rows[i].last_sync, expected[i].last_sync);
    EXPECT_EQ(rows[i].tag, expected[i].tag);
  }
  EXPECT_EQ(rows[4].path, "Da importare");
  EXPECT_EQ(summary_status(rows), "4 locali | 3 sul server | Totale: 7");
}

// The settings hold folders as UTF-8, whatever the system's code page.
TEST(UnifiedList, FolderWithANonAsciiNameIsFound) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("tavorin-list-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string name = "citt\xc3\xa0 \xe6\x97\xa5\xe6\x9c\xac";  // "città 日本"
  const std::filesystem::path folder = base / std::u8string(name.begin(), name.end());
  std::filesystem::create_directories(folder);
  const std::u8string text = folder.u8string();
  Json projects = Json::object();
  projects[name] = {{"path", std::string(text.begin(), text.end())}};
  const auto rows = build_unified_list(projects, std::nullopt);
  std::filesystem::remove_all(base);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stato, "Sincronizzato");
  EXPECT_EQ(rows[0].tag, "local");
}

TEST(UnifiedList, ServerDownGivesLocalRowsOnly) {
  Json projects = Json::parse(R"({"a": {"path": "/x"}, "b": {"path": "/y"}})");
  auto rows = build_unified_list(projects, std::nullopt);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(summary_status(rows), "2 locali | 0 sul server | Totale: 2");
  EXPECT_EQ(build_unified_list(Json(), std::nullopt).size(), 0u);
}

TEST(UnifiedList, LocalFirstThenByCharacterCodes) {
  auto row = [](const char* name, const char* type, const char* stato = "") {
    ProjectRow r;
    r.name = name;
    r.type = type;
    r.stato = stato;
    return r;
  };
  std::vector<ProjectRow> rows = {row("alpha", "server"), row("beta", "local"),
                                  row("Zeta", "local"), row("Alpha", "server"),
                                  row("beta", "local", "second")};
  auto sorted = sorted_rows(rows);
  std::vector<std::string> names;
  for (auto& r : sorted) names.push_back(r.name + "/" + r.stato);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta/", "beta/", "beta/second", "Alpha/", "alpha/"}));
}

}  // namespace
}  // namespace tavorin::appcore
