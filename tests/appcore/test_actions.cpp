// The project actions against a real tavorin-server, through a recording front end: adding by
// button and by --add, "Sync ora", import, removal with its server deletion, and the hash state
// after a deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../support/fast_pauses.h"
#include "../support/hash_file.h"
#include "app_test_server.h"
#include "appcore/app.h"
#include "claude/session_dir.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/lock_file.h"
#include "core/pause.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core_fixture.h"
#include "recording_front_end.h"
#include "server/sync_server.h"
#include "sync/project_options.h"
#include "sync/server_files.h"

namespace tavorin::appcore {
namespace {

using namespace test;

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

core::Json config_on_disk(const TempDirs& dirs) {
  std::ifstream in(dirs.settings() / "config.json", std::ios::binary);
  return core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

core::Json hashes_on_disk(const TempDirs& dirs) {
  std::ifstream in(dirs.settings() / "hashes.json", std::ios::binary);
  if (!in) return core::Json::object();
  return core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::vector<std::string> server_project_names(AppTestServer& server) {
  std::vector<std::string> names;
  for (const core::ServerProject& p : server.server().store().projects(false))
    names.push_back(p.name);
  return names;
}

bool server_has(AppTestServer& server, const std::string& name) {
  const auto names = server_project_names(server);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Another PC's push, straight into the server's store.
void push_from_other_pc(AppTestServer& server, const std::string& project,
                        const std::string& category, const std::string& path,
                        const std::string& content) {
  server::PushBatch batch;
  batch.project = project;
  batch.pc_name = "PC-other";
  batch.category = category;
  batch.source = "app";
  batch.files.push_back({path, content, core::md5_hex(content)});
  server.server().store().push(batch);
}

// The core over the test's settings folder and a recording front end.
struct CoreUnderTest {
  explicit CoreUnderTest(const TempDirs& dirs, std::vector<std::string> args = {})
      : front(std::make_shared<RecordingFrontEnd>()) {
    std::ofstream(dirs.settings() / ".installed") << "1";
    app = std::make_unique<App>(AppOptions{core::SettingsFiles::in(dirs.settings()),
                                           core::Deployment{}, nullptr, std::move(args)},
                                front);
  }
  ~CoreUnderTest() {
    // Workers still running post into a closed front end.
    app->shared()->running = false;
    front->close();
  }
  std::shared_ptr<RecordingFrontEnd> front;
  std::unique_ptr<App> app;
};

class ActionsTest : public ::testing::Test {
 protected:
  // Claude Code's folder of this test alone: other tests look at the session's home.
  void SetUp() override {
    fs::create_directories(dirs.root() / "home");
    setenv("HOME", (dirs.root() / "home").c_str(), 1);
  }

  FastPauses pauses;
  TempDirs dirs;
  AppTestServer server{dirs.root() / "server-data"};

  // The core with its first list in place.
  std::unique_ptr<CoreUnderTest> open_app(const core::Json& projects = core::Json::object(),
                                          std::vector<std::string> args = {}) {
    dirs.write_config(config_for(server.url(), projects));
    auto t = std::make_unique<CoreUnderTest>(dirs, std::move(args));
    t->app->refresh_all();
    EXPECT_TRUE(t->front->pump_until([&] {
      return t->front->saw_summary_prefix("0 locali") || t->front->saw_summary_prefix("1 locali") ||
             t->front->saw_summary_prefix("2 locali");
    }));
    return t;
  }

  // Waits until no job holds the sync lock and the status line showed `text`.
  static bool wait_status(CoreUnderTest& t, const std::string& text) {
    return t.front->pump_until([&] { return t.front->saw(text) && !t.app->syncing(); });
  }
  static bool wait_prefix(CoreUnderTest& t, const std::string& prefix) {
    return t.front->pump_until([&] { return t.front->saw_prefix(prefix) && !t.app->syncing(); });
  }
  // Waits until the row named `name` shows `state`.
  static bool wait_row_state(CoreUnderTest& t, const std::string& name, const std::string& state) {
    return t.front->pump_until([&] {
      const ListRow* row = t.front->row(name);
      return row && row->state == state && !t.app->syncing();
    });
  }
  // Waits until the list shows a row named `name`.
  static bool has_row(CoreUnderTest& t, const std::string& name) {
    return t.front->pump_until([&] {
      return std::any_of(t.front->rows.begin(), t.front->rows.end(),
                         [&](const ListRow& r) { return r.name == name; });
    });
  }
};

TEST_F(ActionsTest, AddByButtonSyncsStampsAndRefusesKnownAndNamelessFolders) {
  const fs::path folder = dirs.work() / "webshop";
  write_file(folder / "index.html", "<h1>shop</h1>");
  write_file(folder / "src" / "app.js", "console.log(1)");
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;

  // Cancelled chooser: nothing. It opens in the home folder, not the process's working folder.
  front.chosen_folder = std::nullopt;
  app.add_folder();
  EXPECT_EQ(front.chooser_start, core::home_dir().string());
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("webshop"));

  // A trailing separator does not hide the folder's name; the path stays as the chooser gave it.
  front.chosen_folder = folder.string() + "/";
  app.add_folder();
  // The server is asked first whether it holds the name; the entry follows its answer, and is
  // stamped only once its first sync has gone through.
  ASSERT_TRUE(
      front.pump_until([&] { return config_on_disk(dirs)["projects"].contains("webshop"); }));
  const core::Json added = config_on_disk(dirs)["projects"]["webshop"];
  EXPECT_EQ(added["path"], folder.string() + "/");
  EXPECT_FALSE(added.contains("last_sync")) << added.dump();
  EXPECT_TRUE(front.saw("Sincronizzazione 'webshop' in corso...")) << front.joined();
  ASSERT_TRUE(wait_status(*t, "'webshop' sincronizzato: 2 file caricati")) << front.joined();
  EXPECT_NE(dirs.log_text().find("Sync webshop: 2 file pushati"), std::string::npos);
  EXPECT_TRUE(server_has(server, "webshop"));
  EXPECT_EQ(config_on_disk(dirs)["projects"]["webshop"]["last_sync"].get<std::string>().size(),
            16u);
  // The list is reloaded after the job: the summary follows the job's status.
  ASSERT_TRUE(
      front.pump_until([&] { return front.saw_summary_prefix("1 locali | 0 sul server"); }));

  // The same name from another parent folder: refused.
  const fs::path other = dirs.work() / "elsewhere" / "webshop";
  fs::create_directories(other);
  front.chosen_folder = other.string();
  app.add_folder();
  EXPECT_EQ(front.boxes.back(), "info: Gia presente: Il progetto 'webshop' e' gia sincronizzato.");
  EXPECT_EQ(config_on_disk(dirs)["projects"]["webshop"]["path"], folder.string() + "/");

  // A file-system root has no name: an error box, nothing added.
  front.chosen_folder = "/";
  app.add_folder();
  EXPECT_EQ(front.boxes.back().rfind("error: Cartella non valida: ", 0), 0u) << front.boxes.back();
  EXPECT_EQ(config_on_disk(dirs)["projects"].size(), 1u);
}

TEST_F(ActionsTest, AddByCommandLine) {
  const fs::path folder = dirs.work() / "tool";
  write_file(folder / "main.py", "print('x')");
  const fs::path known = dirs.work() / "again" / "tool";
  fs::create_directories(known);

  struct Case {
    std::vector<std::string> args;
    const char* status;  // nullptr: the status line is left alone
    bool adds;
  };
  const Case ignored[] = {
      {{"--add", (dirs.work() / "missing").string()}, nullptr, false},
      {{"--add", (folder / "main.py").string()}, nullptr, false},
      {{"--minimized", "--add", folder.string()}, nullptr, false},
      {{"--add", "/"}, nullptr, false},
      {{"--add"}, nullptr, false},
  };
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  const std::string shown = front.status;
  for (const Case& c : ignored) {
    app.handle_argv(c.args);
    EXPECT_EQ(front.status, shown) << c.args.size();
    EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("tool"));
  }

  app.handle_argv({"--add", folder.string(), "--minimized"});
  ASSERT_TRUE(front.pump_until([&] { return config_on_disk(dirs)["projects"].contains("tool"); }));
  const core::Json entry = config_on_disk(dirs)["projects"]["tool"];
  EXPECT_EQ(entry["path"], folder.string());
  EXPECT_TRUE(front.saw("Aggiunta 'tool' da menu contestuale, sync in corso..."));
  ASSERT_TRUE(wait_status(*t, "'tool' sincronizzato: 1 file")) << front.joined();
  // Stamped once it has synced (so that the list never calls it never synced); not logged.
  EXPECT_FALSE(entry.contains("last_sync"));
  EXPECT_EQ(config_on_disk(dirs)["projects"]["tool"]["last_sync"].get<std::string>().size(), 16u);
  EXPECT_EQ(dirs.log_text().find("Sync tool:"), std::string::npos);
  EXPECT_TRUE(server_has(server, "tool"));

  app.handle_argv({"--add", known.string()});
  EXPECT_EQ(front.status, "'tool' gia sincronizzato");
  EXPECT_EQ(config_on_disk(dirs)["projects"]["tool"]["path"], folder.string());
}

// A folder named like a project the server already holds joins it only when the user says so;
// joined, nothing is replaced: the differing local file stays as a conflict copy.
TEST_F(ActionsTest, AddingAFolderNamedLikeAServerProjectAsksFirst) {
  const fs::path folder = dirs.work() / "shared";
  write_file(folder / "README.md", "mine");
  push_from_other_pc(server, "shared", "project-files", "README.md", "theirs");
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;

  front.chosen_folder = folder.string();
  front.answer_yes = false;
  app.add_folder();
  ASSERT_TRUE(wait_status(*t, "Aggiunta di 'shared' annullata")) << front.joined();
  ASSERT_FALSE(front.boxes.empty());
  EXPECT_EQ(front.boxes.back().rfind("question: Progetto gia sul server: Il server ha gia un "
                                     "progetto 'shared'",
                                     0),
            0u)
      << front.boxes.back();
  EXPECT_NE(front.boxes.back().find("PC: PC-other"), std::string::npos) << front.boxes.back();
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("shared"));

  front.answer_yes = true;
  app.add_folder();
  ASSERT_TRUE(wait_status(*t,
                          "'shared' sincronizzato: 1 file caricati (1 conflitto: copia "
                          "conservata)"))
      << front.joined();
  EXPECT_EQ(read_file(folder / "README.md"), "theirs");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("README (conflitto ") && name.ends_with(").md")) {
      ++copies;
      EXPECT_EQ(read_file(e.path()), "mine");
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(ActionsTest, SyncNowCountsPushedAndPulledAndRefusesWhileAJobRuns) {
  const fs::path alpha = dirs.work() / "alpha";
  write_file(alpha / "a.txt", "one");
  write_file(alpha / "b.txt", "two");
  // A session of Claude Code for the folder on this PC.
  write_file(claude::claude_dir() / "projects" /
                 claude::path_to_slug(claude::claude_project_path(alpha)) / "s1.jsonl",
             "{\"type\":\"user\"}\n");
  push_from_other_pc(server, "alpha", "project-files", "c.txt", "three");
  const core::Json projects = {
      {"alpha", {{"path", alpha.string()}, {"last_sync", "2020-01-01 00:00"}}},
      {"lost", {{"path", (dirs.work() / "lost").string()}, {"last_sync", "2020-01-01 00:00"}}},
  };
  auto t = open_app(projects);
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;

  // Any job holding the lock, in this process or (through the lock file) in another one.
  ASSERT_TRUE(app.sync_lock().try_take());
  app.sync_now();
  EXPECT_EQ(front.status, "Sync gia in corso...");
  app.sync_lock().give();
  {
    auto cli = core::LockFile::try_acquire(dirs.settings() / core::SYNC_LOCK_FILE);
    ASSERT_TRUE(cli.has_value());
    front.set_status("-");
    app.sync_now();
    EXPECT_EQ(front.status, "Sync gia in corso...");
    EXPECT_FALSE(app.syncing());
  }

  app.sync_now();
  EXPECT_TRUE(app.syncing());
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Sync completato: ") && !app.syncing();
  })) << front.joined();
  EXPECT_TRUE(front.saw("Sync 'alpha'..."));
  EXPECT_FALSE(front.saw("Sync 'lost'..."));
  const auto done =
      std::find_if(front.statuses.begin(), front.statuses.end(),
                   [](const std::string& s) { return s.rfind("Sync completato", 0) == 0; });
  const std::string expected_prefix = "Sync completato: 3 file, 1 dati Claude | ";
  EXPECT_EQ(done->substr(0, expected_prefix.size()), expected_prefix);
  // HH:MM, then the file bytes that moved.
  EXPECT_EQ(done->substr(expected_prefix.size() + 5), "; 22 B inviati, 5 B ricevuti") << *done;
  EXPECT_EQ(read_file(alpha / "c.txt"), "three");

  const core::Json saved = config_on_disk(dirs)["projects"];
  EXPECT_NE(saved["alpha"]["last_sync"], "2020-01-01 00:00");
  EXPECT_EQ(saved["lost"]["last_sync"], "2020-01-01 00:00");
  ASSERT_TRUE(
      front.pump_until([&] { return front.saw_summary_prefix("2 locali | 0 sul server"); }));
}

// "Sync ora" that meets a mass deletion deletes nothing and asks; a no leaves every file where
// it is, a yes syncs the project again with the deletions and says how many.
TEST_F(ActionsTest, SyncNowAsksBeforeAMassDeletionAndGoesOnOnlyOnAYes) {
  // The trash of this test's own home.
  setenv("XDG_DATA_HOME", (dirs.root() / "home" / ".local" / "share").c_str(), 1);
  const fs::path alpha = dirs.work() / "alpha";
  for (int i = 0; i < 30; ++i) write_file(alpha / ("f" + std::to_string(i) + ".txt"), "x");
  const core::Json projects = {{"alpha", {{"path", alpha.string()}, {"last_sync", ""}}}};
  auto t = open_app(projects);
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  auto pass = [&](const std::string& until) {
    app.sync_now();
    EXPECT_TRUE(front.pump_until([&] { return front.saw(until) && !app.syncing(); }))
        << front.joined();
  };
  app.sync_now();
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Sync completato: 30 file") && !app.syncing();
  })) << front.joined();
  sync::set_project_option(app.cfg(), "alpha", "deletions", true);
  for (int i = 0; i < 25; ++i) fs::remove(alpha / ("f" + std::to_string(i) + ".txt"));

  front.answer_yes = false;
  const std::string question =
      "question: Eliminazioni in 'alpha': La sincronizzazione di 'alpha' eliminerebbe 25 dei suoi "
      "30 file, piu' di un quarto: per ora non e' stato eliminato nulla.\n\nEliminarli su ogni "
      "PC? Su questo PC vanno nel cestino.";
  pass(
      "'alpha': 25 dei suoi 30 file verrebbero eliminati, piu' di un quarto: nessuno e' stato "
      "eliminato");
  EXPECT_EQ(front.boxes.back(), question);
  EXPECT_TRUE(front.saw_prefix("Sync completato: 0 file, 0 dati Claude | ")) << front.joined();
  EXPECT_FALSE(fs::exists(alpha / "f0.txt"));  // nothing came back

  front.answer_yes = true;
  app.sync_now();
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Sync completato: 0 file, 0 dati Claude | ") &&
           front.status.find("(25 eliminati, vedi il log)") != std::string::npos && !app.syncing();
  })) << front.joined();
  EXPECT_EQ(front.boxes.back(), question);
  EXPECT_TRUE(fs::exists(alpha / "f29.txt"));
  unsetenv("XDG_DATA_HOME");
}

TEST_F(ActionsTest, SyncNowWithNothingToSyncStillSavesAndReports) {
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  fs::remove(dirs.settings() / "config.json");
  app.sync_now();
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Sync completato: 0 file, 0 dati Claude | ") && !app.syncing();
  })) << front.joined();
  EXPECT_TRUE(fs::exists(dirs.settings() / "config.json")) << "saved once at the end";
}

TEST_F(ActionsTest, ImportShowsTheBoxRecordsTheEntryAndSetsTheStatus) {
  push_from_other_pc(server, "shop", "project-files", "README.md", "# shop");
  push_from_other_pc(server, "shop", "project-files", "src/main.c", "int main(){}");
  push_from_other_pc(server, "shop", "claude-data", "abc.jsonl", "{\"type\":\"user\"}\n");
  const fs::path local = dirs.work() / "mine";
  fs::create_directories(local);
  auto t = open_app({{"mine", {{"path", local.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.refresh_all();

  app.import_project(std::nullopt);
  EXPECT_EQ(front.boxes.back(), "info: Seleziona: Seleziona un progetto da importare.");
  ASSERT_TRUE(has_row(*t, "mine"));
  app.import_project("mine");
  EXPECT_EQ(front.boxes.back(), "info: Info: 'mine' e' gia importato localmente.");

  ASSERT_TRUE(has_row(*t, "shop"));
  const fs::path parent = dirs.work() / "imports";
  fs::create_directories(parent);
  // Without a desktop folder the chooser opens in the home folder; with one, there.
  front.chosen_folder = std::nullopt;
  app.import_project("shop");
  EXPECT_EQ(front.chooser_start, core::home_dir().string());
  fs::create_directories(core::home_dir() / "Desktop");
  front.chosen_folder = parent.string();
  const std::size_t boxes_before = front.boxes.size();
  app.import_project("shop");
  EXPECT_EQ(front.chooser_title, "Dove importare 'shop'?");
  EXPECT_EQ(front.chooser_start, (core::home_dir() / "Desktop").string());
  EXPECT_TRUE(front.saw("Importazione 'shop' in corso..."));
  const std::string final_path = (parent / "shop").string();
  ASSERT_TRUE(wait_status(*t, "'shop' importato in " + final_path)) << front.joined();
  ASSERT_EQ(front.boxes.size(), boxes_before + 1);
  EXPECT_EQ(front.boxes.back(),
            "info: Importato!: Progetto 'shop' importato!\n\nPercorso: " + final_path +
                "\nFile: 2\nDati Claude: 1\n\nOra puoi aprire la cartella con "
                "VS Code.");
  const core::Json entry = config_on_disk(dirs)["projects"]["shop"];
  EXPECT_EQ(entry["path"], final_path);
  EXPECT_EQ(entry["imported"], true);
  EXPECT_EQ(entry["last_sync"].get<std::string>().size(), 16u);
  EXPECT_NE(dirs.log_text().find("Import shop: 2 file, 1 claude data"), std::string::npos);
  EXPECT_EQ(read_file(parent / "shop" / "src" / "main.c"), "int main(){}");
}

// An import that could not place every file never says it arrived: an error box says what
// came and what did not, and the row stays "Incompleto" until a sync brings the rest.
TEST_F(ActionsTest, AnImportThatLeftFilesBehindSaysSoInTheBoxTheStatusAndTheRow) {
  push_from_other_pc(server, "shop", "project-files", "README.md", "# shop");
  push_from_other_pc(server, "shop", "project-files", "blocked", "a file");
  const fs::path parent = dirs.work() / "imports";
  // A folder where the server has a file: that one file cannot be placed.
  write_file(parent / "shop" / "blocked" / "mine.txt", "mine");
  auto t = open_app({});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.refresh_all();
  ASSERT_TRUE(has_row(*t, "shop"));
  front.chosen_folder = parent.string();
  app.import_project("shop");
  const std::string final_path = (parent / "shop").string();
  ASSERT_TRUE(wait_status(*t, "'shop' importato solo in parte in " + final_path +
                                  " (1 file non sincronizzati, vedi il log)"))
      << front.joined();
  EXPECT_FALSE(front.saw("'shop' importato in " + final_path)) << front.joined();
  ASSERT_FALSE(front.boxes.empty());
  EXPECT_EQ(front.boxes.back(),
            "error: Importato in parte: Progetto 'shop' importato solo in parte\n\nPercorso: " +
                final_path +
                "\nFile: 1\nDati Claude: 0\nNon arrivati: 1 file (vedi il log)\n\nLa prossima "
                "sync di questo progetto scarica quello che manca.");
  ASSERT_TRUE(wait_row_state(*t, "shop", "Incompleto")) << front.joined();
  EXPECT_EQ(front.row("shop")->state_tooltip,
            "1 file non sincronizzati all'ultima sync, vedi il log");
  EXPECT_EQ(config_on_disk(dirs)["projects"]["shop"]["left_over"], 1);

  // A sync that still cannot place it is not "completato" either.
  app.sync_now();
  ASSERT_TRUE(wait_prefix(*t, "Sync incompleto: 0 file, 0 dati Claude | ")) << front.joined();
  EXPECT_FALSE(front.saw_prefix("Sync completato")) << front.joined();
  EXPECT_EQ(front.row("shop")->state, "Incompleto");

  // The folder makes way: the next sync brings the file, and the row is in step again.
  fs::remove_all(parent / "shop" / "blocked");
  app.sync_now();
  ASSERT_TRUE(wait_row_state(*t, "shop", "Sincronizzato")) << front.joined();
  EXPECT_FALSE(config_on_disk(dirs)["projects"]["shop"].contains("left_over"));
  EXPECT_EQ(read_file(parent / "shop" / "blocked"), "a file");
}

TEST_F(ActionsTest, RemovalAsksForLocalAndServerRowsAndRemovesFromTheListOnly) {
  const fs::path folder = dirs.work() / "site";
  write_file(folder / "x.txt", "x");
  push_from_other_pc(server, "remote", "project-files", "r.txt", "r");
  auto t = open_app({{"site", {{"path", folder.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.refresh_all();

  app.remove_project(std::nullopt);
  EXPECT_EQ(front.boxes.back(), "info: Seleziona: Seleziona un progetto da rimuovere.");

  // A server-only row is asked about as not local; cancelling changes nothing.
  ASSERT_TRUE(has_row(*t, "remote"));
  front.removal_choice = RemovalChoice::cancel;
  app.remove_project("remote");
  EXPECT_EQ(front.boxes.back(), "removal: remote");
  EXPECT_TRUE(server_has(server, "remote"));

  core::Json hashes = core::Json::object();
  hashes["site:project-files"] = {{"x.txt", core::md5_hex("x")}};
  save_hashes(app.cfg(), hashes);
  front.removal_choice = RemovalChoice::list_only;
  app.remove_project("site");
  EXPECT_EQ(front.boxes.back(), "removal: site (local)");
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("site"));
  EXPECT_TRUE(front.saw("'site' rimosso dalla lista"));
  EXPECT_TRUE(fs::exists(folder / "x.txt"));
  EXPECT_TRUE(hashes_on_disk(dirs).contains("site:project-files")) << "kept by a list-only removal";
  ASSERT_TRUE(front.pump_until([&] { return front.saw_summary_prefix("0 locali | 1 sul server"); }))
      << front.joined();
}

TEST_F(ActionsTest, DeletionFromTheServerRefusedAndConfirmed) {
  const fs::path folder = dirs.work() / "blog";
  write_file(folder / "post.md", "hello");
  write_file(folder / "about.md", "me");
  auto t = open_app({{"blog", {{"path", folder.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;

  // The server does not hold "blog" yet: it refuses; the entry goes all the same, the digests
  // stay.
  core::Json hashes = core::Json::object();
  hashes["blog:project-files"] = {{"post.md", core::md5_hex("hello")},
                                  {"about.md", core::md5_hex("me")}};
  hashes["blog:claude-data"] = core::Json::object();
  hashes["other:project-files"] = {{"o.txt", core::md5_hex("o")}};
  save_hashes(app.cfg(), hashes);
  app.refresh_all();
  ASSERT_TRUE(has_row(*t, "blog"));
  front.removal_choice = RemovalChoice::also_server;
  app.remove_project("blog");
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("blog"));
  EXPECT_TRUE(front.saw("Eliminazione 'blog' dal server..."));
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw("Errore eliminazione 'blog' dal server: no project named blog");
  })) << front.joined();
  EXPECT_TRUE(hashes_on_disk(dirs).contains("blog:project-files"));

  // Added again from the same folder: the digests say the files were agreed once, but the
  // server does not hold them, so both are sent.
  front.chosen_folder = folder.string();
  app.add_folder();
  ASSERT_TRUE(wait_status(*t, "'blog' sincronizzato: 2 file caricati")) << front.joined();
  EXPECT_TRUE(server_has(server, "blog"));

  // Now the server holds it (pushed by another PC) and confirms the deletion.
  push_from_other_pc(server, "blog", "project-files", "post.md", "hello");
  app.refresh_all();
  ASSERT_TRUE(has_row(*t, "blog"));
  app.remove_project("blog");
  ASSERT_TRUE(front.pump_until([&] { return front.saw("'blog' eliminato dal server"); }))
      << front.joined();
  EXPECT_FALSE(server_has(server, "blog"));
  const core::Json after = hashes_on_disk(dirs);
  EXPECT_FALSE(after.contains("blog:project-files"));
  EXPECT_FALSE(after.contains("blog:claude-data"));
  EXPECT_TRUE(after.contains("other:project-files")) << "other projects keep theirs";

  // Added again: every file goes to the server.
  const std::size_t statuses_before = front.statuses.size();
  app.add_folder();
  ASSERT_TRUE(front.pump_until([&] { return server_has(server, "blog") && !app.syncing(); }))
      << front.joined();
  ASSERT_TRUE(wait_status(*t, "'blog' sincronizzato: 2 file caricati")) << front.joined();
  EXPECT_GT(front.statuses.size(), statuses_before);
}

// "Opzioni": the project's switches are read from the server and shown; only those the user
// changed are set, and "Annulla" sets nothing.
TEST_F(ActionsTest, TheOptionsWindowSetsOnlyWhatTheUserChanged) {
  push_from_other_pc(server, "blog", "project-files", "post.md", "hello");
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.project_options(std::nullopt);
  EXPECT_EQ(front.boxes.back(), "info: Seleziona: Seleziona un progetto per le sue opzioni.");

  auto open_window = [&] {
    const std::size_t boxes = front.boxes.size();
    app.project_options("blog");
    EXPECT_TRUE(front.pump_until([&] { return front.boxes.size() > boxes; })) << front.joined();
    return front.boxes.back();
  };
  front.options_choice = std::nullopt;
  EXPECT_EQ(open_window(), "options: blog gitignore off, deletions off");
  front.options_choice = OptionsChoice{false, true};
  EXPECT_EQ(open_window(), "options: blog gitignore off, deletions off");
  ASSERT_TRUE(front.pump_until([&] { return front.saw("Opzione 'deletions' di 'blog': on"); }))
      << front.joined();
  EXPECT_FALSE(front.saw("Opzione 'gitignore'"));
  front.options_choice = OptionsChoice{true, false};
  EXPECT_EQ(open_window(), "options: blog gitignore off, deletions on");
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw("Opzione 'gitignore' di 'blog': on; Opzione 'deletions' di 'blog': off");
  })) << front.joined();
  front.options_choice = OptionsChoice{true, false};
  EXPECT_EQ(open_window(), "options: blog gitignore on, deletions off");
  ASSERT_TRUE(front.pump_until([&] { return front.status == "Opzioni invariate"; }))
      << front.joined();

  // A project the server does not hold shows its switches off; setting one says why it failed.
  front.options_choice = OptionsChoice{false, true};
  EXPECT_EQ(open_window(), "options: blog gitignore on, deletions off");
  const std::size_t boxes = front.boxes.size();
  app.project_options("nowhere");
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw("Errore opzione 'deletions' di 'nowhere': no project named nowhere");
  })) << front.joined();
  EXPECT_EQ(front.boxes[boxes], "options: nowhere gitignore off, deletions off");
}

// "Apri log" and "Apri cartella" hand the desktop the log, the selected project's folder, or the
// settings folder (where the log is) when there is no folder of this PC to show; a log not yet
// written and a path the desktop cannot open are said, never passed over in silence.
TEST_F(ActionsTest, OpenLogAndOpenFolderHandTheDesktopTheRightPath) {
  push_from_other_pc(server, "blog", "project-files", "post.md", "hello");
  const fs::path shop = dirs.work() / "shop";
  fs::create_directories(shop);
  auto t = open_app(core::Json{{"shop", {{"path", shop.string()}}},
                               {"gone", {{"path", (dirs.work() / "gone").string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  const std::string log = (dirs.settings() / "app.log").string();
  const std::string settings = dirs.settings().string();

  const std::pair<std::optional<std::string>, std::string> folders[] = {
      {"shop", shop.string()},   // a project of this PC: its own folder
      {"gone", settings},        // its folder is gone
      {"blog", settings},        // a row of the server only
      {std::nullopt, settings},  // nothing selected
  };
  for (const auto& [selected, expected] : folders) {
    front.opened.clear();
    app.open_folder(selected);
    EXPECT_EQ(front.opened, std::vector<std::string>{expected}) << selected.value_or("(none)");
  }

  core::log::info("something to read");
  front.opened.clear();
  app.open_log();
  EXPECT_EQ(front.opened, std::vector<std::string>{log});

  const std::size_t boxes = front.boxes.size();
  front.desktop_opens = false;
  app.open_log();
  app.open_folder("shop");
  ASSERT_EQ(front.boxes.size(), boxes + 2);
  EXPECT_EQ(front.boxes[boxes], "error: Apri: Impossibile aprire " + log);
  EXPECT_EQ(front.boxes[boxes + 1], "error: Apri: Impossibile aprire " + shop.string());

  // No log yet: the box names where it will be, and nothing goes to the desktop.
  core::log::open({});
  fs::remove(log);
  front.opened.clear();
  app.open_log();
  EXPECT_TRUE(front.opened.empty());
  EXPECT_EQ(front.boxes.back(), "info: Apri: Il log non c'e' ancora: " + log);
  core::log::open(log);
}

// "Cronologia": the changed and deleted files, a file's versions, and "Ripristina", which puts
// the chosen version back in the project's folder and leaves it to the next sync.
TEST_F(ActionsTest, TheHistoryWindowListsFilesAndVersionsAndRestoresTheChosenOne) {
  const fs::path alpha = dirs.work() / "alpha";
  for (const char* v : {"v1", "v2", "v3"})
    push_from_other_pc(server, "alpha", "project-files", "notes.txt", v);
  push_from_other_pc(server, "alpha", "project-files", "gone.txt", "was here");
  push_from_other_pc(server, "alpha", "project-files", "same.txt", "once");
  ASSERT_TRUE(server.server().store().set_options("alpha", {{core::OPTION_DELETIONS, true}}));
  server::DeleteBatch deletion{
      "alpha", "PC-other", "project-files", {{"gone.txt", core::md5_hex("was here")}}};
  ASSERT_EQ(server.server().store().delete_files(deletion).deleted, 1);
  write_file(alpha / "notes.txt", "v3");
  auto t = open_app({{"alpha", {{"path", alpha.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.project_history(std::nullopt);
  EXPECT_EQ(front.boxes.back(), "info: Seleziona: Seleziona un progetto per la sua cronologia.");

  HistoryForm form;
  front.on_history = [&](const HistoryForm& shown) { form = shown; };
  app.project_history("alpha");
  ASSERT_EQ(front.window_events.back(), "history: Cronologia di 'alpha'");
  std::optional<std::vector<HistoryFileRow>> files;
  form.load_files([&](const std::vector<HistoryFileRow>& rows, const std::string& message) {
    EXPECT_EQ(message, "");
    files = rows;
  });
  ASSERT_TRUE(front.pump_until([&] { return files.has_value(); }));
  ASSERT_EQ(files->size(), 2u);  // same.txt has one version: nothing to restore
  const HistoryFileRow gone = (*files)[0].path == "gone.txt" ? (*files)[0] : (*files)[1];
  const HistoryFileRow notes = (*files)[0].path == "notes.txt" ? (*files)[0] : (*files)[1];
  EXPECT_EQ(gone.state, "eliminato");
  EXPECT_EQ(notes.state, "3 versioni");
  std::optional<std::vector<HistoryVersionRow>> versions;
  form.load_versions(notes, [&](const std::vector<HistoryVersionRow>& rows, const std::string&) {
    versions = rows;
  });
  ASSERT_TRUE(front.pump_until([&] { return versions.has_value(); }));
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[0].note, "attuale");
  EXPECT_EQ((*versions)[2].pc, "PC-other");
  EXPECT_EQ((*versions)[2].size, "2 B");

  // Refused while a sync runs; nothing written.
  std::optional<std::string> said;
  ASSERT_TRUE(app.sync_lock().try_take());
  form.restore(notes, (*versions)[2].id, [&](const std::string& m) { said = m; });
  ASSERT_TRUE(said.has_value());
  EXPECT_NE(said->find("una sincronizzazione e' in corso"), std::string::npos) << *said;
  app.sync_lock().give();
  EXPECT_EQ(core::read_file(alpha / "notes.txt"), "v3");

  said.reset();
  form.restore(notes, (*versions)[2].id, [&](const std::string& m) { said = m; });
  ASSERT_TRUE(front.pump_until([&] { return said.has_value(); }));
  EXPECT_NE(said->find("'notes.txt' ripristinato alla versione del"), std::string::npos) << *said;
  EXPECT_EQ(front.status, *said);
  EXPECT_EQ(core::read_file(alpha / "notes.txt"), "v1");
  said.reset();
  form.restore(gone, 0, [&](const std::string& m) { said = m; });
  ASSERT_TRUE(front.pump_until([&] { return said.has_value(); }));
  EXPECT_EQ(core::read_file(alpha / "gone.txt"), "was here");

  // The next sync sends both on: the server's current versions are the restored ones.
  app.sync_now();
  ASSERT_TRUE(wait_prefix(*t, "Sync completato: ")) << front.joined();
  const auto now = server.server().store().versions("alpha", "project-files", "notes.txt");
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0].md5, core::md5_hex("v1"));
  EXPECT_EQ(server.server().store().history_files("alpha", true).size(), 0u);
}

TEST_F(ActionsTest, JobFailuresAreReportedAndGiveTheLockBack) {
  const fs::path folder = dirs.work() / "broken";
  write_file(folder / "f.txt", "f");
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  // An unreadable hash state fails every transfer.
  write_file(dirs.settings() / "hashes.json", "{not json");

  front.chosen_folder = folder.string();
  app.add_folder();
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Errore sync 'broken': ") && !app.syncing();
  })) << front.joined();
  EXPECT_NE(dirs.log_text().find("Sync error: "), std::string::npos);

  // A pass whose one project failed says so; it is not "Sync completato".
  front.statuses.clear();
  app.sync_now();
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Errore sync 'broken': Cannot read ") && !app.syncing();
  })) << front.joined();
  EXPECT_FALSE(front.saw_prefix("Sync completato")) << front.joined();
  EXPECT_NE(dirs.log_text().find("Sync error broken: "), std::string::npos);

  front.chosen_folder = dirs.work().string();
  push_from_other_pc(server, "../evil", "project-files", "x", "x");
  app.refresh_all();
  ASSERT_TRUE(has_row(*t, "../evil"));
  app.import_project("../evil");
  ASSERT_TRUE(front.pump_until([&] {
    return front.saw_prefix("Errore import: ") && !app.syncing();
  })) << front.joined();
  EXPECT_NE(dirs.log_text().find("Import error: "), std::string::npos);
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("../evil"));
}

// Each way a server can fail a sync, through "Sync ora": the status names the project and the
// cause, the row shows the error with the cause as its tooltip, nothing is stamped, and an
// answer that cannot heal is not asked again.
TEST_F(ActionsTest, ASyncThatFailsSaysSoAndStampsNothing) {
  struct Case {
    const char* fault;
    std::string status;  // what the status line must begin with
    const char* once;    // a request the log must show exactly one attempt of; "" none
  };
  const Case cases[] = {
      {"down",
       "Errore sync in 2 progetti: 'alpha': server non raggiungibile (http://127.0.0.1:", ""},
      // The first request of a sync is the listing.
      {"wrong key", "Errore sync in 2 progetti: 'alpha': chiave di accesso rifiutata dal server",
       "API error /list"},
      // A batch larger than the server takes: its reason is shown, and only alpha fails.
      {"refused batch",
       "Errore sync 'alpha': il server ha rifiutato 11 file: request body larger than 16384 bytes",
       "API error /push"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case its own settings, log and folders.
    fs::remove_all(dirs.settings());
    fs::create_directories(dirs.settings());
    core::log::open(dirs.settings() / "app.log");
    TempDirs& fresh = dirs;
    const fs::path work = dirs.work() / (std::string("case-") + c.fault);
    const fs::path alpha = work / "alpha";
    for (int i = 0; i < 10; ++i) write_file(alpha / ("f" + std::to_string(i) + ".txt"), "x");
    const bool refused = std::string(c.fault) == "refused batch";
    if (refused) write_file(alpha / "big.txt", std::string(32 * 1024, 'b'));
    const fs::path beta = work / "beta";
    write_file(beta / "b.txt", "b");
    push_from_other_pc(server, "alpha", "project-files", "theirs.txt", "from the other PC");
    if (refused) server.restart_with_max_body(16384);
    const core::Json projects = {
        {"alpha", {{"path", alpha.string()}, {"last_sync", "2020-01-01 00:00"}}},
        {"beta", {{"path", beta.string()}}},
    };
    fresh.write_config(config_for(server.url(), projects));
    CoreUnderTest t(fresh);
    App& app = *t.app;
    RecordingFrontEnd& front = *t.front;
    if (std::string(c.fault) == "down") server.stop();
    if (std::string(c.fault) == "wrong key")
      app.cfg().change([](core::Json& d) { d["api_key"] = "not-the-key"; });

    app.sync_now();
    ASSERT_TRUE(front.pump_until([&] { return !app.syncing() && front.saw_prefix("Errore sync"); },
                                 std::chrono::seconds(60)))
        << front.joined();
    // The last word is the failure; it stays while the list reloads into its own field.
    ASSERT_TRUE(front.pump_until([&] { return !front.summaries.empty(); }));
    EXPECT_EQ(front.status.rfind(c.status, 0), 0u) << front.status;
    EXPECT_FALSE(front.saw_prefix("Sync completato")) << front.joined();

    const ListRow* row = front.row("alpha");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, "Errore");
    EXPECT_EQ(row->tag, RowTag::error);
    EXPECT_FALSE(row->state_tooltip.empty());
    EXPECT_NE(front.status.find(row->state_tooltip), std::string::npos) << row->state_tooltip;
    const core::Json saved = config_on_disk(fresh)["projects"];
    EXPECT_EQ(saved["alpha"]["last_sync"], "2020-01-01 00:00");
    // A refused batch holds nothing else back: the pull came, the other project synced.
    EXPECT_EQ(saved["beta"].contains("last_sync"), refused);
    if (refused) {
      EXPECT_EQ(read_file(alpha / "theirs.txt"), "from the other PC");
    }

    const std::string log = fresh.log_text();
    EXPECT_NE(log.find("Sync error alpha: "), std::string::npos) << log;
    if (*c.once != 0) {
      EXPECT_NE(log.find(std::string(c.once) + " (attempt 1)"), std::string::npos) << log;
      EXPECT_EQ(log.find(std::string(c.once) + " (attempt 2)"), std::string::npos) << log;
    }
    if (std::string(c.fault) == "down") server.start();
    if (refused) server.restart_with_max_body(0);
  }
}

// Files the server would refuse, and files over the size limit, are left out by the scan: the
// others go through, each left-out file has one log line, and the outcome counts them.
TEST_F(ActionsTest, FilesTheServerWouldRefuseAreLeftOutAndCounted) {
  const fs::path alpha = dirs.work() / "alpha";
  for (int i = 0; i < 10; ++i) write_file(alpha / ("f" + std::to_string(i) + ".txt"), "x");
  write_file(alpha / "bad\tname.txt", "tab");
  write_file(alpha / "huge.bin", "");
  // Past what the server takes even in pieces (a sparse file: nothing of it is read).
  fs::resize_file(alpha / "huge.bin", 600 * 1024 * 1024);
  // Session data is checked by the same rule: the server would refuse it just the same.
  const fs::path sessions =
      claude::claude_dir() / "projects" / claude::path_to_slug(claude::claude_project_path(alpha));
  write_file(sessions / "s1.jsonl", "{\"type\":\"user\"}\n");
  write_file(sessions / "s2\x7f.jsonl", "{\"type\":\"user\"}\n");
  auto t = open_app({{"alpha", {{"path", alpha.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;

  app.sync_now();
  ASSERT_TRUE(wait_prefix(*t, "Sync completato: ")) << front.joined();
  EXPECT_TRUE(
      front.status.ends_with(" (2 file esclusi; 1 file troppo grande, escluso, vedi il log)"))
      << front.status;
  EXPECT_EQ(front.status.find("non sincronizzati"), std::string::npos) << front.status;
  ASSERT_TRUE(front.pump_until([&] { return front.row("alpha") != nullptr; }));
  EXPECT_EQ(front.row("alpha")->state, "Sincronizzato");

  auto listed = [&](const std::string& category) {
    std::vector<std::string> paths;
    for (const auto& f : server.server().store().list("alpha", category, "", "", 100).files)
      paths.push_back(f.path);
    return paths;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("f" + std::to_string(i) + ".txt");
  EXPECT_EQ(listed("project-files"), expected);
  EXPECT_EQ(listed("claude-data"), std::vector<std::string>{"s1.jsonl"});

  const std::string log = dirs.log_text();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Left out of the sync: "), 3u) << log;
  EXPECT_EQ(count("Left out of the sync: path \"bad\\x09name.txt\" holds a control character"), 1u)
      << log;
  EXPECT_EQ(count("Left out of the sync: path \"huge.bin\" is 629145600 bytes, over the limit"), 1u)
      << log;
  EXPECT_EQ(count("Left out of the sync: path \"s2\\x7f.jsonl\" holds a control character"), 1u)
      << log;
}

TEST_F(ActionsTest, AnImportOrAnAddThatFailsSaysWhy) {
  push_from_other_pc(server, "shop", "project-files", "README.md", "# shop");
  const fs::path folder = dirs.work() / "fresh";
  write_file(folder / "a.txt", "a");
  auto t = open_app();
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  ASSERT_TRUE(has_row(*t, "shop"));
  app.cfg().change([](core::Json& d) { d["api_key"] = "not-the-key"; });

  front.chosen_folder = dirs.work().string();
  const std::size_t boxes = front.boxes.size();
  app.import_project("shop");
  ASSERT_TRUE(wait_status(*t, "Errore import: chiave di accesso rifiutata dal server"))
      << front.joined();
  EXPECT_EQ(front.boxes.size(), boxes) << "no box for an import that did not happen";
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("shop"));
  EXPECT_FALSE(fs::exists(dirs.work() / "shop")) << "no empty folder left behind";
  EXPECT_FALSE(fs::exists(claude::claude_dir() / "projects" /
                          claude::path_to_slug(claude::claude_project_path(dirs.work() / "shop"))));

  front.chosen_folder = folder.string();
  app.add_folder();
  ASSERT_TRUE(wait_status(*t, "Errore sync 'fresh': chiave di accesso rifiutata dal server"))
      << front.joined();
  const core::Json entry = config_on_disk(dirs)["projects"]["fresh"];
  EXPECT_FALSE(entry.contains("last_sync")) << entry.dump();
  const ListRow* row = front.row("fresh");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, "Errore");
  EXPECT_EQ(row->state_tooltip, "chiave di accesso rifiutata dal server");
}

TEST_F(ActionsTest, TheApplicationRunsTheServerWatch) {
  // The whole start-up with the server gone: 5 s after start the loop finds it offline.
  dirs.write_config(config_for(closed_server_url()));
  CoreUnderTest t(dirs);
  App& app = *t.app;
  RecordingFrontEnd& front = *t.front;
  bool window_opened = false;
  app.start([&] {
    window_opened = true;
    EXPECT_TRUE(front.pc_names.empty()) << "named once the window is there";
  });
  EXPECT_TRUE(window_opened);
  // The header's name is the one the start-up filled in.
  ASSERT_FALSE(app.cfg().pc_name().empty());
  EXPECT_EQ(front.pc_names, std::vector<std::string>{app.cfg().pc_name()});
  ASSERT_TRUE(
      front.pump_until([&] { return front.status == "Server OFFLINE"; }, std::chrono::seconds(30)))
      << front.status;
  const std::string log = dirs.log_text();
  EXPECT_NE(log.find("API error /info (attempt 2)"), std::string::npos);
  EXPECT_NE(log.find("Server went offline"), std::string::npos);

  // "Esci", from the window or the tray: the core stops its work, then ends the front end.
  app.quit();
  EXPECT_FALSE(app.running());
  ASSERT_FALSE(front.window_events.empty());
  EXPECT_EQ(front.window_events.back(), "quit");
}

// The app's auto-sync follows the folders: a file saved in a project reaches the server in
// seconds though the interval is 30 s; paused, nothing goes and the row says so; resumed, what
// waited goes at once.
// At the app's end every worker is asked to stop and ends within the bound, whatever it was
// waiting for: the first moments before the server watch and the live loop begin, the delay
// before the update check, the progress tick, the hide after a minimised start. The pauses run
// on the real clock here, seconds longer than the bound.
TEST_F(ActionsTest, TheAppsEndEndsEveryWorkerWhereverItWaits) {
  core::set_pause_clock_for_tests(nullptr);  // the fixture's fast pauses come back at its end
  const fs::path folder = dirs.root() / "work" / "site";
  write_file(folder / "a.txt", "alpha\n");
  auto t = open_app({{"site", {{"path", folder.string()}}}}, {"--minimized"});
  App& app = *t->app;
  app.start([] {});
  ASSERT_TRUE(t->front->pump_until([&] { return t->front->saw_summary_prefix("1 locali"); }));
  EXPECT_EQ(app.stop_background(), 0u) << "workers left running";
  EXPECT_EQ(dirs.log_text().find("left to finish on their own"), std::string::npos);
  EXPECT_EQ(app.stop_background(), 0u);
}

TEST_F(ActionsTest, TheApplicationSyncsAProjectWhenItChangesAndNothingWhilePaused) {
  const fs::path folder = dirs.root() / "work" / "site";
  write_file(folder / "a.txt", "alpha\n");
  auto t = open_app({{"site", {{"path", folder.string()}}}});
  App& app = *t->app;
  RecordingFrontEnd& front = *t->front;
  app.start([] {});
  auto on_server = [&](const std::string& path) {
    const sync::ListingReply listed =
        sync::list_server_files(app.cfg(), "site", core::CATEGORY_PROJECT_FILES);
    return listed.listing && listed.listing->find(path) != nullptr;
  };
  ASSERT_TRUE(front.pump_until([&] { return on_server("a.txt"); })) << front.joined();

  write_file(folder / "b.txt", "bravo\n");
  EXPECT_TRUE(front.pump_until([&] { return on_server("b.txt"); }, std::chrono::seconds(10)))
      << front.joined();

  app.toggle_pause();
  EXPECT_EQ(std::string(app.pause_label()), "Riprendi");
  EXPECT_TRUE(wait_row_state(*t, "site", "In pausa"));
  // A sync begun before the pause goes on to its end; none begins after it.
  ASSERT_TRUE(front.pump_until([&] { return !app.syncing(); })) << front.joined();
  write_file(folder / "c.txt", "charlie\n");
  app.sync_now();  // refused while paused
  EXPECT_FALSE(front.pump_until([&] { return on_server("c.txt"); }, std::chrono::seconds(2)));
  EXPECT_TRUE(front.saw_prefix("Sincronizzazione in pausa: nulla viene inviato")) << front.joined();

  app.toggle_pause();
  EXPECT_EQ(std::string(app.pause_label()), "Pausa");
  EXPECT_TRUE(front.pump_until([&] { return on_server("c.txt"); }, std::chrono::seconds(10)))
      << front.joined();
  EXPECT_TRUE(wait_row_state(*t, "site", "Sincronizzato"));
}

// A build that cannot replace itself (this one) only tells of a newer version, once the check
// has waited its pause after the start.
TEST_F(ActionsTest, AnUpdateFoundAfterStartUpIsToldInTheStatusLine) {
  LoopbackServer updates;
  updates.routes().Get("/update/check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version": "9.1.0", "changelog": "Novita"})", "application/json");
  });
  dirs.write_config(config_for(server.url()));
  std::ofstream(dirs.settings() / ".installed") << "1";
  auto front = std::make_shared<RecordingFrontEnd>();
  core::Deployment deployment;
  deployment.update_base_url = updates.url();
  App app(AppOptions{core::SettingsFiles::in(dirs.settings()), deployment, nullptr, {}}, front);
  app.start([] {});
  ASSERT_TRUE(front->pump_until([&] { return front->saw("Nuova versione disponibile: v9.1.0"); },
                                std::chrono::seconds(30)))
      << front->joined();
  EXPECT_TRUE(front->boxes.empty()) << "no question box where the update cannot be installed";
  EXPECT_NE(dirs.log_text().find("Update available: 9.1.0"), std::string::npos);
  app.shared()->running = false;
  front->close();
}

}  // namespace
}  // namespace tavorin::appcore
