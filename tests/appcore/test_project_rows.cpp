// The unified project list and the size text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "appcore/project_rows.h"
#include "core/json_text.h"

namespace tavorin::appcore {
namespace {

// Checks how stored project entries, an optional server reply and the sync states known since the
// start become the rows a user reads. build_unified_list merges the three into ProjectRow values,
// local entries ahead of server-only records; list_rows turns those into display text,
// summary_status counts them and sorted_rows orders them. Folders are looked up on the real disk,
// so entries point at the temp directory when the folder has to be found and at an absent path
// when it must not.
TEST(FormatSize, RoundsHalfToEven) {
  // The unit is picked before rounding: 1048575 is still below 1 MB, so it reads 1024 KB, not 1.0
  // MB. Exact halves go to the even digit: 1.5 KB (1536) and 2.5 KB (2560) both give 2, and 1.25
  // MB (1310720) gives 1.2. 1415578 lies just above 1.35 MB and gives 1.4, while 1205862 lies just
  // below 1.15 MB and gives 1.1.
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
  // generic_string() writes forward slashes, so a Windows path can be pasted into JSON text
  // without its backslashes being read as escapes.
  core::Json projects = core::Json::parse(R"({
      "Zeta": {"path": ")" + existing.generic_string() +
                                          R"(", "last_sync": "2025-03-07 18:42"},
      "gone": {"path": "/no/such/folder/anywhere", "last_sync": ""},
      "beta": {"path": ")" + existing.generic_string() +
                                          R"("},
      "nopath": {}})");
  // beta is also a local project, so its record must fill in that row instead of adding one; alpha
  // comes twice to show that server records are not merged by name.
  core::Json reply = core::Json::parse(R"({"projects": [
      {"name": "beta", "total_size": 2048, "last_modified": "2025-01-01 10:00", "pcs": ["PC-1"]},
      {"name": "alpha", "total_size": 5, "last_modified": "2025-02-02 11:11", "pcs": ["PC-1", "PC-2"]},
      {"name": "lonely"},
      {"name": "alpha", "total_size": 7, "pcs": ["PC-3", "PC-4"]}]})");

  auto rows = build_unified_list(projects, reply);
  struct Expect {
    const char *name, *type, *stato;
    std::int64_t size;
    const char* last_sync;
    RowTag tag;
  };
  // Order counts: local entries as the settings list them, not sorted, then the server's remaining
  // records in reply order.
  const Expect expected[] = {
      {"Zeta", "local", "Sincronizzato", 0, "2025-03-07 18:42",
       RowTag::local},                                          // unknown to the server
      {"gone", "local", "Non trovato", 0, "", RowTag::server},  // missing folder
      // Never synced here: the server's time stands in the column, the state says the truth.
      {"beta", "local", "Mai sincronizzato", 2048, "2025-01-01 10:00", RowTag::local},
      {"nopath", "local", "Non trovato", 0, "", RowTag::server},
      {"alpha", "server", "Sul server (PC-1, PC-2)", 5, "2025-02-02 11:11", RowTag::server},
      {"lonely", "server", "Sul server", 0, "", RowTag::server},  // pcs empty
      {"alpha", "server", "Sul server (PC-3, PC-4)", 7, "",
       RowTag::server},  // each record is a row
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
  // Counted by type, not by tag: gone and nopath carry RowTag::server but are local, and beta
  // counts once, so 4 + 3 = 7.
  EXPECT_EQ(summary_status(rows), "4 locali | 3 sul server | Totale: 7");
}

// The settings hold folders as UTF-8, whatever the system's code page.
TEST(UnifiedList, FolderWithANonAsciiNameIsFound) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("tavorin-list-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string name = "citt\xc3\xa0 \xe6\x97\xa5\xe6\x9c\xac";  // "città 日本"
  // Built from a u8string so the bytes are taken as UTF-8; a path built from a plain std::string
  // would go through the system's narrow encoding on Windows.
  const std::filesystem::path folder = base / std::u8string(name.begin(), name.end());
  std::filesystem::create_directories(folder);
  const std::u8string text = folder.u8string();
  core::Json projects = core::Json::object();
  projects[name] = {{"path", std::string(text.begin(), text.end())},
                    {"last_sync", "2025-03-07 18:42"}};
  const auto rows = build_unified_list(projects, core::Json{{"projects", core::Json::array()}});
  // Comes after the list is built, which needs the folder, and before the assertion that could
  // return early and leave it behind.
  std::filesystem::remove_all(base);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stato, "Sincronizzato");
  EXPECT_EQ(rows[0].tag, RowTag::local);
}

// What this PC knows of a sync since the start outranks what the settings say; a folder that
// is gone stays "Non trovato" whatever happened to it before. No row is "in step" while files
// were left behind or the server does not answer.
TEST(UnifiedList, SyncStatesOfThisPcsProjects) {
  const std::string here = std::filesystem::temp_directory_path().string();
  const core::Json stamped = {{"path", here}, {"last_sync", "2025-03-07 18:42"}};
  const core::Json never = {{"path", here}};
  const core::Json gone = {{"path", "/no/such/folder/anywhere"}, {"last_sync", "2025-03-07 18:42"}};
  const core::Json partly = {{"path", here}, {"last_sync", "2025-03-07 18:42"}, {"left_over", 25}};
  const char* unchecked =
      "server non raggiungibile: le modifiche di questo PC potrebbero non essere ancora inviate";
  // No state means nothing is recorded for the project. A case that leaves out reply gets a server
  // that answered with an empty list; an explicit nullopt there means no answer.
  struct Case {
    core::Json entry;
    std::optional<ProjectState> state;
    const char* stato;
    RowTag tag;
    const char* detail;
    std::optional<core::Json> reply = core::Json{{"projects", core::Json::array()}};
  };
  // A missing folder beats even a failed state, and a running sync hides the 25 left-over files.
  // Those files in turn outrank both a synced state and a silent server. Without a reply, a
  // project that would read Sincronizzato becomes Non verificato, while a never synced one keeps
  // its text.
  const Case cases[] = {
      {stamped, std::nullopt, "Sincronizzato", RowTag::local, ""},
      {stamped, std::nullopt, "Non verificato", RowTag::local, unchecked, std::nullopt},
      {stamped, ProjectState{SyncState::synced, ""}, "Non verificato", RowTag::local, unchecked,
       std::nullopt},
      {never, std::nullopt, "Mai sincronizzato", RowTag::local, "", std::nullopt},
      {partly, std::nullopt, "Incompleto", RowTag::error,
       "25 file non sincronizzati all'ultima sync, vedi il log"},
      {partly, ProjectState{SyncState::synced, ""}, "Incompleto", RowTag::error,
       "25 file non sincronizzati all'ultima sync, vedi il log", std::nullopt},
      {partly, ProjectState{SyncState::syncing, ""}, "Sincronizzazione...", RowTag::local, ""},
      {never, std::nullopt, "Mai sincronizzato", RowTag::local, ""},
      {never, ProjectState{SyncState::syncing, ""}, "Sincronizzazione...", RowTag::local, ""},
      {stamped, ProjectState{SyncState::failed, "server non raggiungibile (x)"}, "Errore",
       RowTag::error, "server non raggiungibile (x)"},
      {never, ProjectState{SyncState::synced, ""}, "Sincronizzato", RowTag::local, ""},
      {gone, ProjectState{SyncState::failed, "x"}, "Non trovato", RowTag::server, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stato) + " " + c.entry.dump());
    ProjectStates states;
    if (c.state) states["p"] = *c.state;
    const auto rows = build_unified_list(core::Json{{"p", c.entry}}, c.reply, states);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].stato, c.stato);
    EXPECT_EQ(rows[0].tag, c.tag);
    EXPECT_EQ(rows[0].state_detail, c.detail);
    const ListRow shown = list_rows(rows).front();
    EXPECT_EQ(shown.state_tooltip, c.detail);
  }
}

// Paused, every project of this PC reads so, but for one whose sync is still ending and one
// whose folder is gone; what the row said before stays in its tooltip.
TEST(UnifiedList, APauseIsSaidOnEveryRowItHolds) {
  const std::string here = std::filesystem::temp_directory_path().string();
  const core::Json stamped = {{"path", here}, {"last_sync", "2025-03-07 18:42"}};
  const core::Json gone = {{"path", "/no/such/folder/anywhere"}};
  const char* paused =
      "Sincronizzazione in pausa: nulla viene inviato o scritto finche' non premi Riprendi";
  const core::Json projects = {{"a", stamped}, {"b", stamped}, {"c", stamped}, {"d", gone}};
  const ProjectStates states = {{"b", {SyncState::syncing, ""}}, {"c", {SyncState::failed, "x"}}};
  const auto rows = build_unified_list(projects, core::Json{{"projects", core::Json::array()}},
                                       states, /*paused=*/true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].stato, "In pausa");
  EXPECT_EQ(rows[0].state_detail, paused);
  EXPECT_EQ(rows[1].stato, "Sincronizzazione...");
  EXPECT_EQ(rows[2].stato, "In pausa");
  // The pause replaces the text but not the tag, so the failure keeps its error marking and its
  // reason follows the pause text on a second line.
  EXPECT_EQ(rows[2].tag, RowTag::error);
  EXPECT_EQ(rows[2].state_detail, std::string(paused) + "\nErrore: x");
  EXPECT_EQ(rows[3].stato, "Non trovato");
}

TEST(ListRows, DatesAreShortWithTheTimeKeptAndWholeInTheTooltip) {
  // The second argument is the year to leave out: 2026-12-21 becomes 21/12, but 2025-03-07 becomes
  // 07/03/25. A stamp with a T instead of the space does not match the expected form and passes
  // through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-21 00:44", "21/12 00:44"},
      {"2025-03-07 18:42", "07/03/25 18:42"},
      {"yesterday", "yesterday"},  // a server's own form stays as it came
      {"2026-12-21T00:44", "2026-12-21T00:44"},
  };
  for (auto [stamp, shown] : cases) EXPECT_EQ(short_date(stamp, "2026"), shown) << stamp;

  ProjectRow row;
  row.name = "p";
  row.type = "local";
  // list_rows is given no year here, so a date well in the past keeps the expected text from
  // depending on when the test runs.
  row.last_sync = "2020-01-02 03:04";
  const ListRow listed = list_rows({row}).front();
  EXPECT_EQ(listed.last_sync, "02/01/20 03:04");
  EXPECT_EQ(listed.last_sync_tooltip, "2020-01-02 03:04");
  row.last_sync.clear();
  EXPECT_EQ(list_rows({row}).front().last_sync, "-");
}

TEST(UnifiedList, ServerDownGivesLocalRowsOnly) {
  core::Json projects = core::Json::parse(R"({"a": {"path": "/x"}, "b": {"path": "/y"}})");
  auto rows = build_unified_list(projects, std::nullopt);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(summary_status(rows), "2 locali | 0 sul server | Totale: 2");
  // A default-built Json in place of the project object gives an empty list, not an error.
  EXPECT_EQ(build_unified_list(core::Json(), std::nullopt).size(), 0u);
}

TEST(UnifiedList, LocalFirstThenByCharacterCodes) {
  auto row = [](const char* name, const char* type, const char* stato = "") {
    ProjectRow r;
    r.name = name;
    r.type = type;
    r.stato = stato;
    return r;
  };
  // The two beta rows differ only in stato, which shows that equal names keep their input order.
  // Zeta goes before beta because capitals have lower codes, and before Alpha because type is
  // compared first.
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
