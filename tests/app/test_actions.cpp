// The project actions against a real tavorin-server: adding by button and by --add, "Sync ora",
// import, removal with its dialog, and the hash state after a deletion.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/project_jobs.h"
#include "app/project_list_view.h"
#include "app/removal_dialog.h"
#include "app_fixture.h"
#include "app_test_server.h"
#include "claude/session_dir.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/lock_file.h"
#include "core/platform.h"
#include "core/settings.h"
#include "server/sync_server.h"

namespace tavorin {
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

Json config_on_disk(const TempDirs& dirs) {
  std::ifstream in(dirs.settings() / "config.json", std::ios::binary);
  return parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

Json hashes_on_disk(const TempDirs& dirs) {
  std::ifstream in(dirs.settings() / "hashes.json", std::ios::binary);
  if (!in) return Json::object();
  return parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Every text the status line showed, in order: set_status repaints the label at once, so each
// text passes through a paint event even when the next one follows in the same turn.
class StatusHistory : public QObject {
 public:
  explicit StatusHistory(QLabel* label) : label_(label) { label->installEventFilter(this); }
  const std::vector<std::string>& texts() const { return texts_; }
  bool saw(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }
  bool saw_prefix(const std::string& prefix) const {
    return std::any_of(texts_.begin(), texts_.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
  std::string joined() const {
    std::string all;
    for (const auto& t : texts_) all += "[" + t + "] ";
    return all;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint) {
      const std::string text = label_->text().toStdString();
      if (texts_.empty() || texts_.back() != text) texts_.push_back(text);
    }
    return false;
  }

 private:
  QLabel* label_;
  std::vector<std::string> texts_;
};

std::vector<std::string> server_project_names(AppTestServer& server) {
  std::vector<std::string> names;
  for (const ServerProject& p : server.server().store().projects(false)) names.push_back(p.name);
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
  batch.files.push_back({path, content, md5_hex(content)});
  server.server().store().push(batch);
}

class ActionsTest : public ::testing::Test {
 protected:
  // Claude Code's folder of this test alone: other tests look at the session's home.
  void SetUp() override {
    fs::create_directories(dirs.root() / "home");
    setenv("HOME", (dirs.root() / "home").c_str(), 1);
  }

  TempDirs dirs;
  AppTestServer server{dirs.root() / "server-data"};

  // The application with its window shown and its first list in place.
  std::unique_ptr<AppUnderTest> open_app(const Json& projects = Json::object(),
                                         std::vector<std::string> args = {}) {
    dirs.write_config(config_for(server.url(), projects));
    auto t = std::make_unique<AppUnderTest>(dirs, std::move(args));
    t->app->build_ui();
    t->app->root->show();
    // set_status repaints at once only in a window that is on the screen.
    EXPECT_TRUE(wait_until(
        [&] { return t->app->root->windowHandle() && t->app->root->windowHandle()->isExposed(); }));
    history = std::make_unique<StatusHistory>(t->app->status_label);
    return t;
  }

  // Waits until no job holds the sync lock and the status line shows `text`.
  bool wait_status(TavorinApp& app, const std::string& text) {
    return wait_until([&] { return history->saw(text) && !app.syncing(); });
  }

  bool select_row(TavorinApp& app, const std::string& name) {
    if (!wait_until([&] {
          for (int i = 0; i < app.tree_local->topLevelItemCount(); ++i)
            if (app.tree_local->topLevelItem(i)->text(0).toStdString() == name) return true;
          return false;
        }))
      return false;
    app.tree_local->clearSelection();
    for (int i = 0; i < app.tree_local->topLevelItemCount(); ++i) {
      auto* item = app.tree_local->topLevelItem(i);
      if (item->text(0).toStdString() == name) item->setSelected(true);
    }
    return true;
  }

  std::unique_ptr<StatusHistory> history;
};

TEST_F(ActionsTest, AddByButtonSyncsStampsAndRefusesKnownAndNamelessFolders) {
  const fs::path folder = dirs.work() / "webshop";
  write_file(folder / "index.html", "<h1>shop</h1>");
  write_file(folder / "src" / "app.js", "console.log(1)");
  auto t = open_app();
  TavorinApp& app = *t->app;

  // Cancelled chooser: nothing.
  t->chosen_directory = std::nullopt;
  app.add_folder();
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("webshop"));

  // A trailing separator does not hide the folder's name; the path stays as the chooser gave it.
  t->chosen_directory = folder.string() + "/";
  app.add_folder();
  // The server is asked first whether it holds the name; the entry follows its answer.
  ASSERT_TRUE(wait_until([&] { return config_on_disk(dirs)["projects"].contains("webshop"); }));
  const Json added = config_on_disk(dirs)["projects"]["webshop"];
  EXPECT_EQ(added["path"], folder.string() + "/");
  const std::string stamp_at_add = added["last_sync"];
  EXPECT_EQ(stamp_at_add.size(), 16u) << stamp_at_add;
  EXPECT_TRUE(history->saw("Sincronizzazione 'webshop' in corso...")) << history->joined();
  ASSERT_TRUE(wait_status(app, "'webshop' sincronizzato: 2 file caricati")) << history->joined();
  EXPECT_NE(dirs.log_text().find("Sync webshop: 2 file pushati"), std::string::npos);
  EXPECT_TRUE(server_has(server, "webshop"));
  EXPECT_EQ(config_on_disk(dirs)["projects"]["webshop"]["last_sync"].get<std::string>().size(),
            16u);
  // The list is reloaded after the job: the summary follows the job's status.
  ASSERT_TRUE(wait_until([&] { return history->saw_prefix("1 locali | 0 sul server"); }));

  // The same name from another parent folder: refused.
  const fs::path other = dirs.work() / "elsewhere" / "webshop";
  fs::create_directories(other);
  t->chosen_directory = other.string();
  app.add_folder();
  EXPECT_EQ(t->boxes.back(), "info: Gia presente: Il progetto 'webshop' e' gia sincronizzato.");
  EXPECT_EQ(config_on_disk(dirs)["projects"]["webshop"]["path"], folder.string() + "/");

  // A file-system root has no name: an error box, nothing added.
  t->chosen_directory = "/";
  app.add_folder();
  EXPECT_EQ(t->boxes.back().rfind("error: Cartella non valida: ", 0), 0u) << t->boxes.back();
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
  TavorinApp& app = *t->app;
  for (const Case& c : ignored) {
    app.handle_argv(c.args);
    EXPECT_EQ(app.status_var(), "Caricamento...") << c.args.size();
    EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("tool"));
  }

  app.handle_argv({"--add", folder.string(), "--minimized"});
  ASSERT_TRUE(wait_until([&] { return config_on_disk(dirs)["projects"].contains("tool"); }));
  const Json entry = config_on_disk(dirs)["projects"]["tool"];
  EXPECT_EQ(entry["path"], folder.string());
  EXPECT_TRUE(history->saw("Aggiunta 'tool' da menu contestuale, sync in corso..."));
  ASSERT_TRUE(wait_status(app, "'tool' sincronizzato: 1 file")) << history->joined();
  // This job neither stamps nor saves, nor logs.
  EXPECT_EQ(config_on_disk(dirs)["projects"]["tool"]["last_sync"], entry["last_sync"]);
  EXPECT_EQ(dirs.log_text().find("Sync tool:"), std::string::npos);
  EXPECT_TRUE(server_has(server, "tool"));

  app.handle_argv({"--add", known.string()});
  EXPECT_EQ(app.status_var(), "'tool' gia sincronizzato");
  EXPECT_EQ(config_on_disk(dirs)["projects"]["tool"]["path"], folder.string());
}

// A folder named like a project the server already holds joins it only when the user says so;
// joined, nothing is replaced: the differing local file stays as a conflict copy.
TEST_F(ActionsTest, AddingAFolderNamedLikeAServerProjectAsksFirst) {
  const fs::path folder = dirs.work() / "shared";
  write_file(folder / "README.md", "mine");
  push_from_other_pc(server, "shared", "project-files", "README.md", "theirs");
  auto t = open_app();
  TavorinApp& app = *t->app;

  t->chosen_directory = folder.string();
  app.add_folder();
  ASSERT_TRUE(wait_status(app, "Aggiunta di 'shared' annullata")) << history->joined();
  ASSERT_FALSE(t->boxes.empty());
  EXPECT_EQ(t->boxes.back().rfind("question: Progetto gia sul server: Il server ha gia un "
                                  "progetto 'shared'",
                                  0),
            0u)
      << t->boxes.back();
  EXPECT_NE(t->boxes.back().find("PC: PC-other"), std::string::npos) << t->boxes.back();
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("shared"));

  app.dialogs.yes_no = [](const std::string&, const std::string&) { return true; };
  app.add_folder();
  ASSERT_TRUE(wait_status(app,
                          "'shared' sincronizzato: 1 file caricati (1 conflitto: copia "
                          "conservata)"))
      << history->joined();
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
  write_file(claude_dir() / "projects" / path_to_slug(claude_project_path(alpha)) / "s1.jsonl",
             "{\"type\":\"user\"}\n");
  push_from_other_pc(server, "alpha", "project-files", "c.txt", "three");
  const Json projects = {
      {"alpha", {{"path", alpha.string()}, {"last_sync", "2020-01-01 00:00"}}},
      {"lost", {{"path", (dirs.work() / "lost").string()}, {"last_sync", "2020-01-01 00:00"}}},
  };
  auto t = open_app(projects);
  TavorinApp& app = *t->app;

  // Any job holding the lock, in this process or (through the lock file) in another one.
  ASSERT_TRUE(app.sync_lock().try_take());
  app.sync_all_now();
  EXPECT_EQ(app.status_var(), "Sync gia in corso...");
  app.sync_lock().give();
  {
    auto cli = LockFile::try_acquire(dirs.settings() / SYNC_LOCK_FILE);
    ASSERT_TRUE(cli.has_value());
    app.set_status("-");
    app.sync_all_now();
    EXPECT_EQ(app.status_var(), "Sync gia in corso...");
    EXPECT_FALSE(app.syncing());
  }

  app.sync_all_now();
  EXPECT_TRUE(app.syncing());
  ASSERT_TRUE(wait_until([&] {
    return history->saw_prefix("Sync completato: ") && !app.syncing();
  })) << history->joined();
  EXPECT_TRUE(history->saw("Sync 'alpha'..."));
  EXPECT_FALSE(history->saw("Sync 'lost'..."));
  const auto done =
      std::find_if(history->texts().begin(), history->texts().end(),
                   [](const std::string& s) { return s.rfind("Sync completato", 0) == 0; });
  const std::string expected_prefix = "Sync completato: 3 file, 1 dati Claude | ";
  EXPECT_EQ(done->substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_EQ(done->size(), expected_prefix.size() + 5) << *done;  // HH:MM
  EXPECT_EQ(read_file(alpha / "c.txt"), "three");

  const Json saved = config_on_disk(dirs)["projects"];
  EXPECT_NE(saved["alpha"]["last_sync"], "2020-01-01 00:00");
  EXPECT_EQ(saved["lost"]["last_sync"], "2020-01-01 00:00");
  ASSERT_TRUE(wait_until([&] { return history->saw_prefix("2 locali | 0 sul server"); }));
}

TEST_F(ActionsTest, SyncNowWithNothingToSyncStillSavesAndReports) {
  auto t = open_app();
  TavorinApp& app = *t->app;
  fs::remove(dirs.settings() / "config.json");
  app.sync_all_now();
  ASSERT_TRUE(wait_until([&] {
    return history->saw_prefix("Sync completato: 0 file, 0 dati Claude | ") && !app.syncing();
  })) << history->joined();
  EXPECT_TRUE(fs::exists(dirs.settings() / "config.json")) << "saved once at the end";
}

TEST_F(ActionsTest, ImportShowsTheBoxRecordsTheEntryAndSetsTheStatus) {
  push_from_other_pc(server, "shop", "project-files", "README.md", "# shop");
  push_from_other_pc(server, "shop", "project-files", "src/main.c", "int main(){}");
  push_from_other_pc(server, "shop", "claude-data", "abc.jsonl", "{\"type\":\"user\"}\n");
  const fs::path local = dirs.work() / "mine";
  fs::create_directories(local);
  auto t = open_app({{"mine", {{"path", local.string()}}}});
  TavorinApp& app = *t->app;
  app.refresh_all();

  app.import_selected();
  EXPECT_EQ(t->boxes.back(), "info: Seleziona: Seleziona un progetto da importare.");
  ASSERT_TRUE(select_row(app, "mine"));
  app.import_selected();
  EXPECT_EQ(t->boxes.back(), "info: Info: 'mine' e' gia importato localmente.");

  ASSERT_TRUE(select_row(app, "shop"));
  const fs::path parent = dirs.work() / "imports";
  fs::create_directories(parent);
  std::string chooser_title, chooser_start;
  app.dialogs.choose_directory = [&](const std::string& title, const std::string& start) {
    chooser_title = title;
    chooser_start = start;
    return std::optional<std::string>(parent.string());
  };
  const std::size_t boxes_before = t->boxes.size();
  app.import_selected();
  EXPECT_EQ(chooser_title, "Dove importare 'shop'?");
  EXPECT_EQ(chooser_start, (home_dir() / "Desktop").string());
  EXPECT_TRUE(history->saw("Importazione 'shop' in corso..."));
  const std::string final_path = (parent / "shop").string();
  ASSERT_TRUE(wait_status(app, "'shop' importato in " + final_path)) << history->joined();
  ASSERT_EQ(t->boxes.size(), boxes_before + 1);
  EXPECT_EQ(t->boxes.back(),
            "info: Importato!: Progetto 'shop' importato!\n\nPercorso: " + final_path +
                "\nFile: 2\nDati Claude: 1\n\nOra puoi aprire la cartella con "
                "VS Code.");
  const Json entry = config_on_disk(dirs)["projects"]["shop"];
  EXPECT_EQ(entry["path"], final_path);
  EXPECT_EQ(entry["imported"], true);
  EXPECT_EQ(entry["last_sync"].get<std::string>().size(), 16u);
  EXPECT_NE(dirs.log_text().find("Import shop: 2 file, 1 claude data"), std::string::npos);
  EXPECT_EQ(read_file(parent / "shop" / "src" / "main.c"), "int main(){}");
}

// Runs `act` on the removal dialog as soon as it is open (it checks it and presses a button).
void when_removal_dialog_opens(std::function<void(RemovalDialog*)> act) {
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<RemovalDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

TEST_F(ActionsTest, RemovalDialogVariantsAndListOnly) {
  const fs::path folder = dirs.work() / "site";
  write_file(folder / "x.txt", "x");
  push_from_other_pc(server, "remote", "project-files", "r.txt", "r");
  auto t = open_app({{"site", {{"path", folder.string()}}}});
  TavorinApp& app = *t->app;
  app.refresh_all();

  app.remove_project();
  EXPECT_EQ(t->boxes.back(), "info: Seleziona: Seleziona un progetto da rimuovere.");

  // A server-only row: two buttons; closing the window changes nothing.
  ASSERT_TRUE(select_row(app, "remote"));
  bool inspected = false;
  when_removal_dialog_opens([&](RemovalDialog* d) {
    inspected = true;
    EXPECT_EQ(d->windowTitle(), "Rimuovi 'remote'");
    EXPECT_EQ(d->size(), QSize(420, 200));
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(d->parentWidget(), static_cast<QWidget*>(app.root));
    EXPECT_EQ(d->question()->text(), "Rimuovere 'remote'?");
    EXPECT_EQ(d->note()->text(), "I file locali NON verranno cancellati.");
    EXPECT_EQ(d->list_only_button(), nullptr);
    QStringList texts;
    for (auto* b : d->findChildren<QPushButton*>()) texts << b->text();
    EXPECT_EQ(texts, QStringList({"Elimina anche dal server", "Annulla"}));
    EXPECT_EQ(d->server_button()->property("tvStyle").toString(), "Accent");
    d->close();
  });
  app.remove_project();
  EXPECT_TRUE(inspected);
  EXPECT_TRUE(server_has(server, "remote"));

  // Two rows selected: the first in the list (local rows come first) is the one removed.
  ASSERT_TRUE(select_row(app, "remote"));
  for (int i = 0; i < app.tree_local->topLevelItemCount(); ++i)
    app.tree_local->topLevelItem(i)->setSelected(true);
  Json hashes = Json::object();
  hashes["site:project-files"] = {{"x.txt", md5_hex("x")}};
  save_hashes(app.cfg, hashes);
  when_removal_dialog_opens([&](RemovalDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Rimuovi 'site'");
    ASSERT_NE(d->list_only_button(), nullptr);
    QStringList texts;
    for (auto* b : d->findChildren<QPushButton*>()) texts << b->text();
    EXPECT_EQ(texts, QStringList({"Solo dalla lista", "Elimina anche dal server", "Annulla"}));
    d->list_only_button()->click();
  });
  app.remove_project();
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("site"));
  EXPECT_TRUE(history->saw("'site' rimosso dalla lista"));
  EXPECT_TRUE(fs::exists(folder / "x.txt"));
  EXPECT_TRUE(hashes_on_disk(dirs).contains("site:project-files")) << "kept by a list-only removal";
  ASSERT_TRUE(wait_until([&] { return history->saw_prefix("0 locali | 1 sul server"); }))
      << history->joined();
}

TEST_F(ActionsTest, DeletionFromTheServerRefusedAndConfirmed) {
  const fs::path folder = dirs.work() / "blog";
  write_file(folder / "post.md", "hello");
  write_file(folder / "about.md", "me");
  auto t = open_app({{"blog", {{"path", folder.string()}}}});
  TavorinApp& app = *t->app;

  // The server does not hold "blog" yet: it refuses; the entry goes all the same, the digests
  // stay.
  Json hashes = Json::object();
  hashes["blog:project-files"] = {{"post.md", md5_hex("hello")}, {"about.md", md5_hex("me")}};
  hashes["blog:claude-data"] = Json::object();
  hashes["other:project-files"] = {{"o.txt", md5_hex("o")}};
  save_hashes(app.cfg, hashes);
  app.refresh_all();
  ASSERT_TRUE(select_row(app, "blog"));
  when_removal_dialog_opens([](RemovalDialog* d) { d->server_button()->click(); });
  app.remove_project();
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("blog"));
  EXPECT_TRUE(history->saw("Eliminazione 'blog' dal server..."));
  ASSERT_TRUE(wait_until([&] { return history->saw("Errore eliminazione 'blog' dal server"); }))
      << history->joined();
  EXPECT_TRUE(hashes_on_disk(dirs).contains("blog:project-files"));

  // Added again from the same folder: the digests say the files were agreed once, but the
  // server does not hold them, so both are sent.
  t->chosen_directory = folder.string();
  app.add_folder();
  ASSERT_TRUE(wait_status(app, "'blog' sincronizzato: 2 file caricati")) << history->joined();
  EXPECT_TRUE(server_has(server, "blog"));

  // Now the server holds it (pushed by another PC) and confirms the deletion.
  push_from_other_pc(server, "blog", "project-files", "post.md", "hello");
  app.refresh_all();
  ASSERT_TRUE(select_row(app, "blog"));
  when_removal_dialog_opens([](RemovalDialog* d) { d->server_button()->click(); });
  app.remove_project();
  ASSERT_TRUE(wait_until([&] { return history->saw("'blog' eliminato dal server"); }))
      << history->joined();
  EXPECT_FALSE(server_has(server, "blog"));
  const Json after = hashes_on_disk(dirs);
  EXPECT_FALSE(after.contains("blog:project-files"));
  EXPECT_FALSE(after.contains("blog:claude-data"));
  EXPECT_TRUE(after.contains("other:project-files")) << "other projects keep theirs";

  // Added again: every file goes to the server.
  app.add_folder();
  ASSERT_TRUE(wait_until([&] { return server_has(server, "blog"); })) << history->joined();
  ASSERT_TRUE(wait_status(app, "'blog' sincronizzato: 2 file caricati")) << history->joined();
}

TEST_F(ActionsTest, JobFailuresAreReportedAndGiveTheLockBack) {
  const fs::path folder = dirs.work() / "broken";
  write_file(folder / "f.txt", "f");
  auto t = open_app();
  TavorinApp& app = *t->app;
  // An unreadable hash state fails every transfer.
  write_file(dirs.settings() / "hashes.json", "{not json");

  t->chosen_directory = folder.string();
  app.add_folder();
  ASSERT_TRUE(wait_until([&] {
    return history->saw_prefix("Errore sync 'broken': ") && !app.syncing();
  })) << history->joined();
  EXPECT_NE(dirs.log_text().find("Sync error: "), std::string::npos);

  app.sync_all_now();
  ASSERT_TRUE(wait_until([&] {
    return history->saw_prefix("Sync completato: 0 file") && !app.syncing();
  })) << history->joined();
  EXPECT_NE(dirs.log_text().find("Sync error broken: "), std::string::npos);

  app.dialogs.choose_directory = [&](const std::string&, const std::string&) {
    return std::optional<std::string>(dirs.work().string());
  };
  push_from_other_pc(server, "../evil", "project-files", "x", "x");
  app.refresh_all();
  ASSERT_TRUE(select_row(app, "../evil"));
  app.import_selected();
  ASSERT_TRUE(wait_until([&] { return history->saw_prefix("Errore import: ") && !app.syncing(); }))
      << history->joined();
  EXPECT_NE(dirs.log_text().find("Import error: "), std::string::npos);
  EXPECT_FALSE(config_on_disk(dirs)["projects"].contains("../evil"));
}

TEST_F(ActionsTest, TheApplicationRunsTheServerWatch) {
  // The whole start-up with the server gone: 5 s after start the loop finds it offline.
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.start();
  ASSERT_TRUE(
      wait_until([&] { return app.status_var() == "Server OFFLINE"; }, std::chrono::seconds(30)))
      << app.status_var().toStdString();
  const std::string log = dirs.log_text();
  EXPECT_NE(log.find("API error /info (attempt 2)"), std::string::npos);
  EXPECT_NE(log.find("Server went offline"), std::string::npos);
  app.running = false;
}

}  // namespace
}  // namespace tavorin
