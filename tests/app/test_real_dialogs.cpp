// The window's own dialogs as the user meets them: the real folder chooser and message box of
// an import started by its button, and the settings window.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/history_dialog.h"
#include "app/main_window.h"
#include "app/project_list_view.h"
#include "app/settings_dialog.h"
#include "app_fixture.h"
#include "app_test_server.h"
#include "core/digest.h"
#include "server/sync_server.h"

namespace tavorin::app {
namespace {

using namespace test;

// The import from the window, with the real dialogs: the box opens last, over the window whose
// status line already shows the result, and that result is still there once the box is closed.
TEST(RealDialogs, TheImportBoxAppearsOverTheResult) {
  TempDirs dirs;
  // Claude Code's folder of this test alone: other tests look at the session's home.
  fs::create_directories(dirs.root() / "home");
  setenv("HOME", (dirs.root() / "home").c_str(), 1);
  AppTestServer server(dirs.root() / "server-data");
  server::PushBatch batch;
  batch.project = "shop";
  batch.pc_name = "PC-other";
  batch.category = "project-files";
  batch.source = "app";
  batch.files.push_back({"README.md", "# shop", core::md5_hex("# shop")});
  server.server().store().push(batch);
  dirs.write_config(config_for(server.url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  t.real_folder_chooser = true;
  t.real_boxes = true;
  app.build_ui();
  app.root->show();
  app.core().refresh_all();
  ASSERT_TRUE(wait_until([&] { return app.tree_local->topLevelItemCount() == 1; }));

  const QString target = QString::fromStdString(dirs.work().string());
  const std::string final_path = (dirs.work() / "shop").string();
  QString box_text, status_behind;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
      chooser->setDirectory(target);
      QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
      box_text = box->text();
      status_behind = app.status_var();
      box->accept();
    }
  });
  user.start(10);
  app.tree_local->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(app.root->findChild<QPushButton*>("import_btn"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !box_text.isEmpty(); }, std::chrono::seconds(15)))
      << app.status_var().toStdString();
  EXPECT_TRUE(box_text.startsWith("Progetto 'shop' importato!")) << box_text.toStdString();
  EXPECT_EQ(status_behind.toStdString(), "'shop' importato in " + final_path);
  ASSERT_TRUE(wait_until([&] { return app.summary_var().startsWith("1 locali"); }));
  EXPECT_EQ(app.status_var().toStdString(), "'shop' importato in " + final_path);
  app.core().shared()->running = false;
}

// The settings window over the core's form: a bad value is refused in the window with its
// message and nothing is saved; good values are saved (the key to the secret store, never to
// config.json) and the header shows the new PC name; "Prova connessione" tells what it found.
TEST(RealDialogs, TheSettingsWindowRefusesBadValuesAndSavesGoodOnes) {
  TempDirs dirs;
  AppTestServer server(dirs.root() / "server-data");
  dirs.write_config(config_for(server.url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();

  std::vector<std::string> seen;
  int step = 0;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* window = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
    if (window == nullptr) return;
    const QString message = window->message()->text();
    switch (step) {
      case 0:
        EXPECT_EQ(window->server_field()->text().toStdString(), server.url());
        EXPECT_EQ(window->key_field()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(window->interval_field()->text(), "30");
        window->interval_field()->setText("3");
        window->save_button()->click();
        seen.push_back(window->message()->text().toStdString());
        window->interval_field()->setText("60");
        window->key_field()->setText("not-the-key");
        window->test_button()->click();
        step = 1;
        break;
      case 1:
        if (message == "Prova in corso...") return;
        seen.push_back(message.toStdString());
        window->key_field()->setText("test-key-0123456789");
        window->test_button()->click();
        step = 2;
        break;
      case 2:
        if (message == "Prova in corso...") return;
        seen.push_back(message.toStdString());
        window->pc_name_field()->setText("PC-Nuovo");
        window->save_button()->click();
        step = 3;
        break;
    }
  });
  user.start(10);
  QTest::mouseClick(app.root->findChild<QPushButton*>("settings_btn"), Qt::LeftButton);
  ASSERT_EQ(step, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0],
            "Intervallo di sync non valido: scrivi un numero intero di secondi tra 5 e 86400");
  EXPECT_EQ(seen[1], "Server raggiungibile, chiave di accesso rifiutata");
  EXPECT_EQ(seen[2], "Server raggiungibile, chiave di accesso accettata");

  const core::Json saved = core::parse_json(TempDirs::log_text_of(dirs.settings() / "config.json"));
  EXPECT_EQ(saved["pc_name"], "PC-Nuovo");
  EXPECT_EQ(saved["sync_interval"], 60);
  EXPECT_FALSE(saved.contains("api_key"));
  EXPECT_EQ(app.core().cfg().server_access().key, "test-key-0123456789");
  EXPECT_EQ(app.pc_label->text(), "PC: PC-Nuovo");
  EXPECT_EQ(app.status_var(), "Impostazioni salvate");
  app.core().shared()->running = false;
}

}  // namespace
}  // namespace tavorin::app

namespace tavorin::app {
namespace {

using namespace test;

// "Cronologia" with the real window: the changed file is listed, its versions load when it is
// selected, and "Ripristina" puts the chosen one back in the folder and says so in the window
// and in the status line.
TEST(RealDialogs, TheHistoryWindowRestoresTheChosenVersion) {
  TempDirs dirs;
  fs::create_directories(dirs.root() / "home");
  setenv("HOME", (dirs.root() / "home").c_str(), 1);
  AppTestServer server(dirs.root() / "server-data");
  for (const char* v : {"first\n", "second\n"}) {
    server::PushBatch batch;
    batch.project = "alpha";
    batch.pc_name = "PC-other";
    batch.category = "project-files";
    batch.source = "app";
    batch.files.push_back({"notes.txt", v, core::md5_hex(v)});
    server.server().store().push(batch);
  }
  const fs::path alpha = dirs.work() / "alpha";
  fs::create_directories(alpha);
  std::ofstream(alpha / "notes.txt") << "second\n";
  dirs.write_config(config_for(server.url(), {{"alpha", {{"path", alpha.string()}}}}));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  app.core().refresh_all();
  ASSERT_TRUE(wait_until([&] { return app.tree_local->topLevelItemCount() == 1; }));
  app.tree_local->topLevelItem(0)->setSelected(true);

  int step = 0;
  QStringList files, versions;
  QString title, said;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* window = qobject_cast<HistoryDialog*>(QApplication::activeModalWidget());
    if (window == nullptr) return;
    switch (step) {
      case 0:
        if (window->files()->topLevelItemCount() == 0) return;
        title = window->windowTitle();
        for (int c = 0; c < 2; ++c) files << window->files()->topLevelItem(0)->text(c);
        window->files()->setCurrentItem(window->files()->topLevelItem(0));
        step = 1;
        break;
      case 1:
        if (window->versions()->topLevelItemCount() < 2) return;
        for (int c = 1; c < 4; ++c) versions << window->versions()->topLevelItem(0)->text(c);
        window->versions()->setCurrentItem(window->versions()->topLevelItem(1));
        window->restore_button()->click();
        step = 2;
        break;
      case 2:
        if (!window->message()->text().contains("ripristinato")) return;
        said = window->message()->text();
        window->grab().save(QString::fromStdString((dirs.root() / "history.png").string()));
        if (const char* keep = std::getenv("TAVORIN_SCREENSHOT_DIR")) {
          window->grab().save(QString(keep) + "/history_window_qt.png");
        }
        window->close_button()->click();
        step = 3;
        break;
    }
  });
  user.start(10);
  QTest::mouseClick(app.root->findChild<QPushButton*>("history_btn"), Qt::LeftButton);
  ASSERT_EQ(step, 3);
  EXPECT_EQ(title, "Cronologia di 'alpha'");
  EXPECT_EQ(files, QStringList({"notes.txt", "2 versioni"}));
  EXPECT_EQ(versions, QStringList({"7 B", "PC-other", "attuale"}));
  EXPECT_TRUE(said.startsWith("'notes.txt' ripristinato alla versione del")) << said.toStdString();
  EXPECT_EQ(app.status_var(), said);
  std::ifstream in(alpha / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first\n");
  app.core().shared()->running = false;
}

}  // namespace
}  // namespace tavorin::app
