// The main window: its look read back from the widgets, the unified list, sizes, search, reload.
#include <QFocusEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <numeric>

#include "../support/fast_pauses.h"
#include "app/main_window.h"
#include "app/project_list_view.h"
#include "app/styles.h"
#include "app_fixture.h"
#include "held_push_server.h"

namespace tavorin::app {
namespace {

using namespace test;

QStringList row_texts(const QTreeWidgetItem* item) {
  QStringList cells;
  for (int i = 0; i < item->columnCount(); ++i) cells << item->text(i);
  return cells;
}

std::vector<QStringList> all_rows(const ProjectListView* view) {
  std::vector<QStringList> rows;
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    rows.push_back(row_texts(view->topLevelItem(i)));
  return rows;
}

void focus(QWidget* w, bool in) {
  QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(w, &event);
}

void type_text(QLineEdit* entry, const QString& text) {
  focus(entry, true);
  entry->setText(text);
}

class MainWindowTest : public ::testing::Test {
 protected:
  FastPauses pauses;
  TempDirs dirs;
};

// A window larger than its screen's work area (the main window at 150 % on a 1280 x 800
// desktop) is moved and shrunk into it; one that fits is left where it is.
TEST(FitIntoWorkArea, TheWindowComesInsideTheScreensWorkArea) {
  qt_app();
  QWidget window;
  const QRect work = window.screen()->availableGeometry();
  window.setGeometry(work.x() + 50, work.y() + 40, work.width() + 200, work.height() + 300);
  fit_into_work_area(&window);
  EXPECT_TRUE(work.contains(window.frameGeometry()))
      << window.frameGeometry().x() << "," << window.frameGeometry().y();
  EXPECT_EQ(window.size(), work.size());

  const QRect fits(work.x() + 10, work.y() + 20, work.width() / 2, work.height() / 2);
  window.setGeometry(fits);
  fit_into_work_area(&window);
  EXPECT_EQ(window.geometry(), fits);
}

TEST_F(MainWindowTest, WindowTitleSizesAndRows) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();

  EXPECT_EQ(app.root->windowTitle(), "Tavorin v2.2.0");
  EXPECT_EQ(app.root->size(), QSize(720, 620));
  EXPECT_EQ(app.root->minimumSize(), QSize(600, 500));
  app.root->ensurePolished();
  EXPECT_EQ(app.root->palette().color(QPalette::Window), QColor("#1a1a2e"));

  auto* title = app.root->findChild<QLabel*>("title");
  auto* pc = app.root->findChild<QLabel*>("pc_label");
  auto* section = app.root->findChild<QLabel*>("section_title");
  ASSERT_TRUE(title && pc && section);
  EXPECT_EQ(title->text(), "Tavorin");
  // The core names this PC once the window is open (the start-up tests show it); build_ui alone
  // leaves the header's name to it.
  EXPECT_EQ(pc->text(), "");
  EXPECT_EQ(section->text(), "I MIEI PROGETTI");
  EXPECT_EQ(app.summary_var(), "Caricamento...");
  EXPECT_EQ(app.status_var(), "");

  // Buttons, left to right in their rows.
  const std::vector<std::pair<const char*, const char*>> buttons = {
      {"add_btn", "+ Aggiungi cartella"},
      {"sync_btn", "Sync ora"},
      {"import_btn", "Importa selezionato"},
      {"remove_btn", "Rimuovi"},
      {"refresh_btn", "Aggiorna lista"},
      {"browse_btn", "Sfoglia tutti i progetti sul server"},
      {"settings_btn", "Impostazioni"},
      {"ctx_btn", "Installa menu tasto destro"},
      {"quit_btn", "Esci"},  // offscreen there is no tray
  };
  int last_x = -1;
  for (const auto& [name, text] : buttons) {
    auto* b = app.root->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->text(), text);
    if (std::string(name) == "refresh_btn") last_x = -1;  // the tool row starts again at the left
    EXPECT_GT(b->x(), last_x) << name;
    last_x = b->x();
  }
  EXPECT_EQ(app.ctx_btn, app.root->findChild<QPushButton*>("ctx_btn"));
  // Margins of the rows.
  QApplication::processEvents();
  EXPECT_EQ(title->geometry().topLeft(), QPoint(15, 15));
  EXPECT_EQ(pc->geometry().right(), app.root->width() - 15 - 1);
  EXPECT_EQ(section->x(), 15);
  EXPECT_EQ(section->y(), title->geometry().bottom() + 1 + 5 + 10);
  auto* card = app.root->findChild<QFrame*>("list_card");
  EXPECT_EQ(card->x(), 15);
  EXPECT_EQ(card->geometry().right(), app.root->width() - 15 - 1);
  EXPECT_EQ(app.search_entry->geometry().left(), 15);
  EXPECT_EQ(app.search_entry->y(), section->geometry().bottom() + 1 + 5);
  EXPECT_EQ(card->y(), app.search_entry->geometry().bottom() + 1 + 5);
  auto* add = app.root->findChild<QPushButton*>("add_btn");
  auto* sync = app.root->findChild<QPushButton*>("sync_btn");
  EXPECT_EQ(add->x(), 15);
  EXPECT_EQ(sync->x(), add->geometry().right() + 1 + 10);
  EXPECT_EQ(add->y(), card->geometry().bottom() + 1 + 5 + 5);
  // The selected project's rules, after "Rimuovi".
  auto* remove = app.root->findChild<QPushButton*>("remove_btn");
  EXPECT_EQ(app.root->findChild<QPushButton*>("rules_btn")->x(),
            remove->geometry().right() + 1 + 10);
  EXPECT_EQ(app.root->findChild<QPushButton*>("refresh_btn")->x(), 15);
  EXPECT_EQ(app.root->findChild<QPushButton*>("quit_btn")->geometry().right(),
            app.root->width() - 15 - 1);
  EXPECT_EQ(app.status_label->geometry().topLeft(), QPoint(10, 5));
  // The summary has its own field at the right of the status bar.
  EXPECT_EQ(app.summary_label->geometry().right(), app.status_frame->width() - 10 - 1);
  EXPECT_GT(app.summary_label->x(), app.status_label->x());
  // A long outcome neither widens the window nor hides the summary; the tooltip holds it whole.
  const std::string long_error = "Errore sync 'x': " + std::string(400, 'e');
  app.set_status(long_error);
  QApplication::processEvents();
  EXPECT_EQ(app.root->size(), QSize(720, 620));
  EXPECT_EQ(app.status_label->toolTip().toStdString(), long_error);
  EXPECT_LE(app.status_label->geometry().right(), app.summary_label->x());
  // The status bar runs along the bottom edge.
  EXPECT_EQ(app.status_frame->geometry().bottom(), app.root->rect().bottom());
  EXPECT_EQ(app.status_frame->width(), app.root->width());

  // The list view.
  ProjectListView* tree = app.tree_local;
  const std::vector<std::tuple<QString, QString, int, int>> columns = {
      {"nome", "Progetto", 140, 100},     {"stato", "Stato", 180, 80},
      {"dimensione", "Peso", 70, 60},     {"ultima_sync", "Ultima sync", 110, 80},
      {"percorso", "Percorso", 200, 100},
  };
  ASSERT_EQ(tree->columnCount(), 5);
  auto column_sizes = [&] {
    std::vector<int> sizes;
    for (int i = 0; i < 5; ++i) sizes.push_back(tree->header()->sectionSize(i));
    return sizes;
  };
  auto sum = [](const std::vector<int>& sizes) {
    return std::accumulate(sizes.begin(), sizes.end(), 0);
  };
  // The 700 pixels of columns do not fit the list at the window's first size: every column
  // gives up its even share and together they fill the list exactly, with no sideways scroll.
  const std::vector<int> fitted = column_sizes();
  const int deficit = 700 - tree->viewport()->width();
  ASSERT_GT(deficit, 0);
  EXPECT_EQ(sum(fitted), tree->viewport()->width());
  EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
  for (int i = 0; i < 5; ++i) {
    const auto& [id, heading, width, min_width] = columns[i];
    EXPECT_EQ(tree->columns()[i].id, id);
    EXPECT_EQ(tree->headerItem()->text(i), heading);
    EXPECT_EQ(tree->columns()[i].width, width) << id.toStdString();
    EXPECT_LE(width - fitted[i] - deficit / 5, 1) << id.toStdString();
    EXPECT_GE(width - fitted[i], deficit / 5) << id.toStdString();
  }
  // A wider window widens every column; the smallest window keeps every column at least at
  // its minimum.
  app.root->resize(1000, 620);
  QApplication::processEvents();
  const std::vector<int> wide = column_sizes();
  EXPECT_EQ(sum(wide), tree->viewport()->width());
  for (int i = 0; i < 5; ++i) EXPECT_GT(wide[i], fitted[i]) << i;
  app.root->resize(600, 500);
  QApplication::processEvents();
  const std::vector<int> narrow = column_sizes();
  EXPECT_EQ(sum(narrow), tree->viewport()->width());
  for (int i = 0; i < 5; ++i) EXPECT_GE(narrow[i], std::get<3>(columns[i])) << i;
  app.root->resize(720, 620);
  QApplication::processEvents();
  for (int i = 0; i < 5; ++i) {
    const auto& [id, heading, width, min_width] = columns[i];
    tree->header()->resizeSection(i, 5);  // the user drags a column narrower than it may be
    EXPECT_EQ(tree->header()->sectionSize(i), min_width) << id.toStdString();
  }
  EXPECT_FALSE(tree->rootIsDecorated());
  EXPECT_EQ(tree->indentation(), 0);
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(tree->visible_rows(), 12);
  EXPECT_EQ(tree->sizeHint().height(),
            tree->header()->sizeHint().height() + 12 * 30 + 2 * tree->frameWidth());
  EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  tree->add_row({"a", "Sincronizzato", "-", "-", "/x"}, appcore::RowTag::local);
  tree->add_row({"b", "Sul server", "-", "-", "Da importare"}, appcore::RowTag::server);
  tree->add_row({"c", "", "", "", ""}, appcore::RowTag::imported);
  QApplication::processEvents();
  EXPECT_EQ(tree->visualItemRect(tree->topLevelItem(0)).height(), 30);
  EXPECT_EQ(tree->topLevelItem(0)->foreground(4).color(), QColor("#81c784"));
  EXPECT_EQ(tree->topLevelItem(1)->foreground(0).color(), QColor("#ffb74d"));
  EXPECT_EQ(tree->topLevelItem(2)->foreground(0).color(), QColor("#64b5f6"));
  tree->topLevelItem(2)->setSelected(true);
  tree->topLevelItem(1)->setSelected(true);
  EXPECT_EQ(tree->selected_names(), QStringList({"b", "c"}));
}

// "Apri log" and "Apri cartella" reach the desktop through the core: the log, then the folder
// of the selected project.
TEST_F(MainWindowTest, OpenLogAndOpenFolderButtonsHandTheDesktopTheirPaths) {
  const fs::path shop = dirs.work() / "shop";
  fs::create_directories(shop);
  dirs.write_config(
      config_for(closed_server_url(), core::Json{{"shop", {{"path", shop.string()}}}}));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  app.core().refresh_all();
  ASSERT_TRUE(wait_until([&] { return app.tree_local->topLevelItemCount() == 1; }));
  core::log::info("a line to read");
  QTest::mouseClick(app.root->findChild<QPushButton*>("open_log_btn"), Qt::LeftButton);
  app.tree_local->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(app.root->findChild<QPushButton*>("open_folder_btn"), Qt::LeftButton);
  EXPECT_EQ(t.opened,
            (std::vector<std::string>{(dirs.settings() / "app.log").string(), shop.string()}));
  EXPECT_TRUE(t.boxes.empty()) << t.boxes.front();
}

// The list is made anew at every auto-sync pass: what the user selected stays selected by name,
// wherever its row lands, and a row that went away takes its selection with it.
TEST_F(MainWindowTest, TheSelectionStaysWithItsRowsWhenTheListIsMadeAgain) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  auto rows = [](std::initializer_list<const char*> names) {
    std::vector<appcore::ListRow> out;
    for (const char* n : names) {
      appcore::ListRow row;
      row.name = n;
      row.state = "Sincronizzato";
      out.push_back(row);
    }
    return out;
  };
  app.show_rows(rows({"a", "b", "c", "d"}));
  ProjectListView* tree = app.tree_local;
  tree->setCurrentItem(tree->topLevelItem(2));  // "c", selected and current
  tree->topLevelItem(1)->setSelected(true);     // and "b"
  tree->topLevelItem(3)->setSelected(true);     // and "d", which goes away
  app.show_rows(rows({"c", "x", "b", "a"}));
  EXPECT_EQ(tree->selected_names(), QStringList({"c", "b"}));
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->text(0), "c");
  EXPECT_EQ(app.selected_name(), "c");
}

TEST_F(MainWindowTest, StylesFontsAndColours) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  QApplication::processEvents();

  struct Expect {
    const char* widget;
    int points;
    bool bold;
    QPalette::ColorRole role;
    const char* text;
    QPalette::ColorRole bg_role;
    const char* background;
  };
  const std::vector<Expect> table = {
      {"title", 14, true, QPalette::WindowText, "#64b5f6", QPalette::Window, "#1a1a2e"},
      {"section_title", 11, true, QPalette::WindowText, "#81c784", QPalette::Window, "#1a1a2e"},
      {"status_label", 9, false, QPalette::WindowText, "#aaaaaa", QPalette::Window, "#16213e"},
      {"pc_label", 9, false, QPalette::WindowText, "#aaaaaa", QPalette::Window, "#1a1a2e"},
      {"add_btn", 10, true, QPalette::ButtonText, "#ffffff", QPalette::Button, "#1565c0"},
      {"sync_btn", 10, false, QPalette::ButtonText, "#ffffff", QPalette::Button, "#2e7d32"},
      {"import_btn", 10, true, QPalette::ButtonText, "#ffffff", QPalette::Button, "#1565c0"},
      {"remove_btn", 10, false, QPalette::ButtonText, "#e0e0e0", QPalette::Button, "#1a1a2e"},
      {"refresh_btn", 9, false, QPalette::ButtonText, "#cccccc", QPalette::Button, "#1a1a2e"},
      {"browse_btn", 10, false, QPalette::ButtonText, "#64b5f6", QPalette::Button, "#16213e"},
      {"ctx_btn", 9, false, QPalette::ButtonText, "#cccccc", QPalette::Button, "#1a1a2e"},
      {"search", 10, false, QPalette::Base, "#16213e", QPalette::Base, "#16213e"},
      {"tree_local", 10, false, QPalette::Base, "#16213e", QPalette::Highlight, "#1565c0"},
  };
  for (const Expect& e : table) {
    auto* w = app.root->findChild<QWidget*>(e.widget);
    ASSERT_NE(w, nullptr) << e.widget;
    w->ensurePolished();
    EXPECT_EQ(w->font().pointSize(), e.points) << e.widget;
    EXPECT_EQ(w->font().bold(), e.bold) << e.widget;
    EXPECT_EQ(w->palette().color(e.role), QColor(e.text)) << e.widget;
    EXPECT_EQ(w->palette().color(e.bg_role), QColor(e.background)) << e.widget;
  }
  EXPECT_EQ(app.tree_local->header()->font().pointSize(), 10);
  EXPECT_TRUE(app.tree_local->header()->font().bold());
  // The Card frames.
  for (const char* card : {"list_card", "status_frame"}) {
    auto* f = app.root->findChild<QFrame*>(card);
    ASSERT_NE(f, nullptr);
    f->ensurePolished();
    EXPECT_EQ(f->palette().color(QPalette::Window), QColor("#16213e")) << card;
  }
  // Every colour name of the sheet is one of the theme's: a name left in would drop its rule.
  EXPECT_FALSE(app_style_sheet().contains('@')) << app_style_sheet().toStdString();
}

TEST_F(MainWindowTest, UnifiedListOfLocalAndServerProjects) {
  fs::create_directories(dirs.work() / "beta");
  fs::create_directories(dirs.work() / "gamma");
  const std::string beta = (dirs.work() / "beta").string();
  const std::string gamma = (dirs.work() / "gamma").string();
  const std::string zeta = (dirs.work() / "Zeta").string();  // gone from disk
  core::Json projects = core::Json::object();
  projects["beta"] = {{"path", beta}, {"last_sync", "2025-03-07 18:42"}};
  projects["Zeta"] = {{"path", zeta}, {"last_sync", ""}};
  projects["gamma"] = {{"path", gamma}, {"last_sync", "2025-01-01 10:00"}};
  dirs.write_config(config_for(closed_server_url(), projects));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();

  const core::Json reply = core::parse_json(R"({"projects": [
    {"name": "delta", "total_size": 1024, "last_modified": "2025-04-04 09:00", "pcs": ["PC-A", "PC-B"]},
    {"name": "Zeta", "total_size": 1572864, "last_modified": "2025-02-02 12:00", "pcs": ["PC-A"]},
    {"name": "alpha", "total_size": 0, "pcs": []},
    {"name": "beta", "total_size": 2560, "last_modified": "2025-05-05 05:05"},
    {"name": "epsilon", "total_size": 5}
  ]})");
  app.core().show_server_reply(reply);

  const std::vector<QStringList> expected = {
      // local rows first, by character codes: upper case before lower case
      {"Zeta", "Non trovato", "1.5 MB", "02/02/25 12:00", QString::fromStdString(zeta)},
      {"beta", "Sincronizzato", "2 KB", "07/03/25 18:42", QString::fromStdString(beta)},
      {"gamma", "Sincronizzato", "-", "01/01/25 10:00", QString::fromStdString(gamma)},
      {"alpha", "Sul server", "-", "-", "Da importare"},
      {"delta", "Sul server (PC-A, PC-B)", "1 KB", "04/04/25 09:00", "Da importare"},
      {"epsilon", "Sul server", "5 B", "-", "Da importare"},
  };
  EXPECT_EQ(all_rows(app.tree_local), expected);
  using appcore::RowTag;
  const std::vector<RowTag> tags = {RowTag::server, RowTag::local,  RowTag::local,
                                    RowTag::server, RowTag::server, RowTag::server};
  for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
    const QTreeWidgetItem* item = app.tree_local->topLevelItem(i);
    EXPECT_EQ(item->data(0, ProjectListView::TAG_ROLE).toInt(), static_cast<int>(tags[i])) << i;
    EXPECT_EQ(item->foreground(0).color(), ProjectListView::tag_colour(tags[i])) << i;
  }
  // The whole stamp is in the tooltip of the shortened one.
  EXPECT_EQ(app.tree_local->topLevelItem(1)->toolTip(3), "2025-03-07 18:42");
  EXPECT_EQ(app.tree_local->topLevelItem(1)->toolTip(4), QString::fromStdString(beta));
  EXPECT_EQ(app.summary_var(), "3 locali | 3 sul server | Totale: 6");

  // No reply: the configured projects alone, without sizes, with their own times, and none
  // of them called in step.
  app.core().show_server_reply(std::nullopt);
  const std::vector<QStringList> local_only = {
      {"Zeta", "Non trovato", "-", "-", QString::fromStdString(zeta)},
      {"beta", "Non verificato", "-", "07/03/25 18:42", QString::fromStdString(beta)},
      {"gamma", "Non verificato", "-", "01/01/25 10:00", QString::fromStdString(gamma)},
  };
  EXPECT_EQ(all_rows(app.tree_local), local_only);
  EXPECT_EQ(app.summary_var(), "3 locali | 0 sul server | Totale: 3");

  // A reply without `projects` gives no server rows either; the server did answer.
  app.core().show_server_reply(core::Json::object());
  std::vector<QStringList> answered = local_only;
  answered[1][1] = answered[2][1] = "Sincronizzato";
  EXPECT_EQ(all_rows(app.tree_local), answered);
}

TEST_F(MainWindowTest, NothingConfiguredAndNoServer) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  t.app->build_ui();
  t.app->core().show_server_reply(std::nullopt);
  EXPECT_EQ(t.app->tree_local->topLevelItemCount(), 0);
  EXPECT_EQ(t.app->summary_var(), "0 locali | 0 sul server | Totale: 0");
}

TEST(FormatSize, RoundsHalfToEven) {
  const std::vector<std::pair<std::int64_t, std::string>> table = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},
      {1572864, "1.5 MB"},
      {1153434, "1.1 MB"},
      {10485760, "10.0 MB"},
      {5368709120, "5120.0 MB"},
  };
  for (const auto& [size, text] : table) EXPECT_EQ(appcore::format_size(size), text) << size;
}

TEST_F(MainWindowTest, ClickingAButtonLeavesTheFocusInTheSearchBox) {
  dirs.write_config(config_for(closed_server_url(), core::Json::object()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  QWidget* window = app.search_entry->window();
  window->show();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  app.search_entry->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(app.search_entry->hasFocus());
  EXPECT_FALSE(app.search_placeholder);
  auto* refresh = window->findChild<QPushButton*>("refresh_btn");
  ASSERT_NE(refresh, nullptr);
  QTest::mouseClick(refresh, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(app.search_entry->hasFocus());
  EXPECT_FALSE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "");
}

TEST_F(MainWindowTest, SearchPlaceholderAndFilter) {
  fs::create_directories(dirs.work() / "Foobar");
  fs::create_directories(dirs.work() / "other" / "myFOO");
  fs::create_directories(dirs.work() / "plain");
  core::Json projects = core::Json::object();
  projects["Foobar"] = {{"path", (dirs.work() / "Foobar").string()}, {"last_sync", "x"}};
  projects["myFOO"] = {{"path", (dirs.work() / "other" / "myFOO").string()}, {"last_sync", "x"}};
  projects["plain"] = {{"path", (dirs.work() / "plain").string()}, {"last_sync", "x"}};
  dirs.write_config(config_for(closed_server_url(), projects));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.core().show_server_reply(
      core::parse_json(R"({"projects": [{"name": "remote"}, {"name": "food"}]})"));
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < app.tree_local->topLevelItemCount(); ++i)
      out << app.tree_local->topLevelItem(i)->text(0);
    return out;
  };
  QLineEdit* box = app.search_entry;

  // At build time: the grey placeholder, and every row.
  EXPECT_TRUE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "Cerca progetto...");
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor("#666666"));
  EXPECT_EQ(names().size(), 5);

  // Focus in clears it; a mixed-case query with blanks around it.
  focus(box, true);
  EXPECT_FALSE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "");
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor("#e0e0e0"));
  EXPECT_EQ(names().size(), 5);
  box->setText("  FOO \t");
  EXPECT_EQ(names(), QStringList({"Foobar", "myFOO", "food"}));
  box->setText("da importare");
  EXPECT_EQ(names(), QStringList({"food", "remote"}));
  box->setText("OTHER");  // through the path
  EXPECT_EQ(names(), QStringList({"myFOO"}));

  // A reload while a query stands shows all rows; the query applies again at its next change.
  app.core().show_server_reply(
      core::parse_json(R"({"projects": [{"name": "remote"}, {"name": "food"}]})"));
  EXPECT_EQ(names().size(), 5);
  box->setText("OTHE");
  EXPECT_EQ(names(), QStringList({"myFOO"}));

  // Leaving with a text of blanks keeps it (it is not empty) and shows every row.
  box->setText("   ");
  focus(box, false);
  EXPECT_FALSE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "   ");
  EXPECT_EQ(names().size(), 5);

  // Leaving it empty puts the placeholder back, grey, with every row.
  focus(box, true);
  box->setText("plain");
  EXPECT_EQ(names(), QStringList({"plain"}));
  box->clear();
  focus(box, false);
  EXPECT_TRUE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "Cerca progetto...");
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor("#666666"));
  EXPECT_EQ(names().size(), 5);

  // Back in while the placeholder stands: cleared again.
  type_text(box, "remote");
  EXPECT_EQ(names(), QStringList({"remote"}));

  // The box's edit menu borrows the focus: a text pasted from it into the empty box stays.
  box->clear();
  QFocusEvent to_menu(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(box, &to_menu);
  EXPECT_FALSE(app.search_placeholder);
  EXPECT_EQ(app.search_var(), "");
  box->insert("plain");  // "Incolla"
  QFocusEvent from_menu(QEvent::FocusIn, Qt::PopupFocusReason);
  QApplication::sendEvent(box, &from_menu);
  EXPECT_EQ(app.search_var(), "plain");
  EXPECT_EQ(names(), QStringList({"plain"}));
}

// The insertion cursor of the search box is blue, not the text colour; it shows only while the
// box has the focus.
TEST_F(MainWindowTest, SearchBoxCursorHasItsOwnColour) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  app.root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app.root));
  QLineEdit* box = app.search_entry;
  auto pixels_of = [](const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == colour) ++n;
    return n;
  };
  const QColor cursor("#64b5f6");
  EXPECT_EQ(pixels_of(box->grab().toImage(), cursor), 0);

  box->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(wait_until([&] { return box->hasFocus(); }, std::chrono::seconds(5)));
  EXPECT_EQ(app.search_var(), "");  // the placeholder went
  const int cursor_pixels = pixels_of(box->grab().toImage(), cursor);
  EXPECT_GE(cursor_pixels, box->fontMetrics().height() / 2);

  box->setText("abc");  // the cursor moves behind the text, still blue
  EXPECT_GE(pixels_of(box->grab().toImage(), cursor), cursor_pixels);

  app.tree_local->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(wait_until([&] { return !box->hasFocus(); }, std::chrono::seconds(5)));
  EXPECT_EQ(pixels_of(box->grab().toImage(), cursor), 0);
}

TEST_F(MainWindowTest, RefreshWithTheServerDownShowsTheLocalRows) {
  fs::create_directories(dirs.work() / "shop");
  core::Json projects = core::Json::object();
  projects["shop"] = {{"path", (dirs.work() / "shop").string()}, {"last_sync", "2025-03-07 18:42"}};
  projects["gone"] = {{"path", (dirs.work() / "gone").string()}, {"last_sync", ""}};
  dirs.write_config(config_for(closed_server_url(), projects));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.set_status("'shop' sincronizzato: 1 file caricati");
  app.core().refresh_all();
  EXPECT_EQ(app.summary_var(), "Aggiornamento lista...");
  // The client gives up after its three attempts; only then does the summary appear, with
  // why the server's projects are missing. The last outcome stays where it was.
  ASSERT_TRUE(wait_until([&] { return app.summary_var() != "Aggiornamento lista..."; }));
  EXPECT_EQ(app.summary_var().toStdString(),
            "2 locali | 0 sul server | Totale: 2 | progetti del server non disponibili: server "
            "non raggiungibile (" +
                app.core().cfg().server_url() + ")");
  EXPECT_EQ(app.status_var(), "'shop' sincronizzato: 1 file caricati");
  EXPECT_EQ(app.tree_local->topLevelItemCount(), 2);
  EXPECT_EQ(app.tree_local->topLevelItem(0)->text(1), "Non trovato");
  EXPECT_EQ(app.tree_local->topLevelItem(1)->text(3), "07/03/25 18:42");
}

// The bar beside the status line: hidden while idle, at the job's share of its plan while a sync
// moves data (the server holds the second push until the test has looked), hidden again after.
TEST_F(MainWindowTest, ProgressBarShowsWhileASyncMovesData) {
  HeldPushServer server;
  const fs::path folder = dirs.work() / "alpha";
  fs::create_directories(folder);
  for (int i = 0; i < 51; ++i)
    std::ofstream(folder / ("f" + std::to_string(100 + i) + ".txt"), std::ios::binary)
        << std::string(1024, 'x');
  dirs.write_config(config_for(server.url(), {{"alpha", {{"path", folder.string()}}}}));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.start();
  ASSERT_TRUE(wait_until([&] { return app.summary_var() != "Caricamento..."; }));
  EXPECT_FALSE(app.progress_bar->isVisible());
  EXPECT_FALSE(app.progress_label->isVisible());

  app.root->findChild<QPushButton*>("sync_btn")->click();
  ASSERT_TRUE(wait_until([&] { return app.progress_bar->isVisible(); }));
  ASSERT_TRUE(wait_until([&] { return app.progress_bar->value() == 98; }))
      << app.progress_bar->value();
  EXPECT_TRUE(app.progress_label->isVisible());
  EXPECT_EQ(app.progress_label->text(), "50/51 file, 50 KB di 51 KB");
  // In the status bar, between the outcome and the summary, overlapping neither.
  // Once the layout has taken the new text (a pass of the event loop after it was set).
  EXPECT_TRUE(wait_until([&] {
    return app.progress_label->geometry().width() >= app.progress_label->sizeHint().width();
  })) << "the text is cut";
  const QRect bar = app.progress_bar->geometry(), text = app.progress_label->geometry();
  EXPECT_EQ(app.progress_bar->parentWidget(), app.status_frame);
  EXPECT_LT(app.status_label->geometry().right(), bar.left());
  EXPECT_LT(bar.right(), text.left());
  EXPECT_LT(text.right(), app.summary_label->geometry().left());

  server.release();
  ASSERT_TRUE(wait_until([&] {
    return !app.progress_bar->isVisible() &&
           app.status_var().startsWith("Sync completato: 51 file");
  })) << app.status_var().toStdString();
  EXPECT_FALSE(app.progress_label->isVisible());
  app.core().shared()->running = false;
}

TEST_F(MainWindowTest, RefreshAsksForTheAppsProjects) {
  LoopbackServer server;
  std::atomic<int> asked{0};
  server.routes().Get("/projects", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("app_only") != "true") {
      res.status = 400;
      return;
    }
    ++asked;
    res.set_content(R"({"projects": [{"name": "remote", "total_size": 2048, "pcs": ["PC-B"]}]})",
                    "application/json");
  });
  dirs.write_config(config_for(server.url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.core().refresh_all();
  app.core().refresh_all();  // not merged: each reload asks and rebuilds
  ASSERT_TRUE(
      wait_until([&] { return asked.load() == 2 && app.tree_local->topLevelItemCount() == 1; }));
  ASSERT_TRUE(
      wait_until([&] { return app.summary_var() == "0 locali | 1 sul server | Totale: 1"; }));
  EXPECT_EQ(row_texts(app.tree_local->topLevelItem(0)),
            QStringList({"remote", "Sul server (PC-B)", "2 KB", "-", "Da importare"}));
}

TEST_F(MainWindowTest, PostedClosuresRunInOrderOnTheUiThread) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      app.core().shared()->front->post([&, i] {
        if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
        order.push_back(i);
      });
    app.core().shared()->post_status("from a worker");
  });
  worker.join();
  ASSERT_TRUE(wait_until([&] { return app.status_var() == "from a worker"; }));
  EXPECT_FALSE(wrong_thread);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainWindowTest, PostsAfterTheWindowIsGoneAreDropped) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  t.app->build_ui();
  std::shared_ptr<appcore::AppShared> state = t.app->core().shared();
  t.app->core().shared()->running = false;
  t.app->destroy_main_window();
  ASSERT_TRUE(wait_until([&] { return t.app->root == nullptr; }));
  bool ran = false;
  state->post_status("late");  // a worker that ends after the window
  state->front->post([&] { ran = true; });
  QApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavorin::app

namespace tavorin::app {
namespace {

TEST_F(MainWindowTest, ContextMenuButtonInstallsAndRemovesTheEntry) {
  // The entries go into this test's own data folder.
  const fs::path data = dirs.root() / "xdg-data";
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  EXPECT_EQ(app.ctx_btn->text(), "Installa menu tasto destro");

  app.ctx_btn->click();
  ASSERT_EQ(t.boxes.size(), 1u);
  EXPECT_EQ(t.boxes[0],
            "info: Installato: Menu tasto destro installato!\n\nOra puoi cliccare col tasto destro "
            "su una cartella\ne scegliere 'Sincronizza con Tavorin'.");
  EXPECT_EQ(app.ctx_btn->text(), "Rimuovi menu tasto destro");
  EXPECT_FALSE(fs::is_empty(data));

  // A window built now reads the installed state.
  AppUnderTest again(dirs);
  again.app->build_ui();
  EXPECT_EQ(again.app->ctx_btn->text(), "Rimuovi menu tasto destro");

  app.ctx_btn->click();
  ASSERT_EQ(t.boxes.size(), 2u);
  EXPECT_EQ(t.boxes[1], "info: Rimosso: Menu tasto destro rimosso.");
  EXPECT_EQ(app.ctx_btn->text(), "Installa menu tasto destro");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavorin::app

namespace tavorin::app {
namespace {

// The colour a button shows with and without the pointer over it, read from its rendering.
TEST_F(MainWindowTest, ButtonsChangeColourUnderThePointer) {
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.root));
  const std::vector<std::tuple<const char*, const char*, const char*>> table = {
      {"add_btn", "#1565c0", "#1976d2"},    {"sync_btn", "#2e7d32", "#388e3c"},
      {"browse_btn", "#16213e", "#1a2a4a"}, {"refresh_btn", "#1a1a2e", "#2a2a4a"},
      {"ctx_btn", "#1a1a2e", "#2a2a4a"},
  };
  for (const auto& [name, plain, hover] : table) {
    auto* b = app.root->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr);
    const QPoint corner(2, 2);  // clear of the text
    EXPECT_EQ(b->grab().toImage().pixelColor(corner), QColor(plain)) << name;
    QTest::mouseMove(b, b->rect().center());
    EXPECT_TRUE(wait_until([&] { return b->underMouse(); }, std::chrono::seconds(5))) << name;
    EXPECT_EQ(b->grab().toImage().pixelColor(corner), QColor(hover)) << name;
    QTest::mouseMove(app.root, QPoint(1, 1));
    EXPECT_TRUE(wait_until([&] { return !b->underMouse(); }, std::chrono::seconds(5))) << name;
  }
}

}  // namespace
}  // namespace tavorin::app
