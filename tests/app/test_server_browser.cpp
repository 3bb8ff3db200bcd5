// The server browser: its list, an empty list, a failed load, two independent windows.
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <set>

#include "../support/fast_pauses.h"
#include "app/main_window.h"
#include "app/project_list_view.h"
#include "app/server_browser.h"
#include "app_fixture.h"

namespace tavorin::app {
namespace {

using namespace test;

// Opens server browser windows against a loopback HTTP server and checks what they show before,
// after and without a reply. The fixture's serve() queues JSON bodies for /projects, writes a
// config pointing at that server and builds the app, so it has to run before app() or
// open_browser(). Loading is asynchronous: a window starts with a waiting text, and the tests run
// wait_until() until that text changes. The tests for an unreachable server and for a closed
// window skip serve() and build an app of their own.
std::vector<QStringList> rows_of(const ProjectListView* view) {
  std::vector<QStringList> rows;
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < view->columnCount(); ++c) cells << view->topLevelItem(i)->text(c);
    rows.push_back(cells);
  }
  return rows;
}

class ServerBrowserTest : public ::testing::Test {
 protected:
  // Serves the given /projects bodies one after the other (the last one again and again).
  void serve(std::vector<std::string> bodies) {
    // The bodies are in place before the route exists, since the handler reads them from a server
    // thread.
    bodies_ = std::move(bodies);
    server_.routes().Get("/projects", [this](const httplib::Request& req, httplib::Response& res) {
      // The browser must ask for all projects. A request carrying app_only gets status 400 instead
      // of a body, so the list a test expects would not arrive.
      if (req.has_param("app_only")) {
        res.status = 400;
        return;
      }
      // Requests can be handled on several threads at once when two windows load together; the
      // lock gives each its own index.
      std::lock_guard guard(lock_);
      // With three bodies the requests get indexes 0, 1, 2, 2 and so on. At least one body is
      // required: with none, size() - 1 wraps around to a huge number and the index is out of
      // range.
      const std::size_t i = std::min(served_++, bodies_.size() - 1);
      res.set_content(bodies_[i], "application/json");
    });
    // Written before the app is constructed, so that it starts with this server's address.
    dirs_.write_config(config_for(server_.url()));
    app_ = std::make_unique<AppUnderTest>(dirs_);
    app_->app->build_ui();
  }
  TavorinApp& app() { return *app_->app; }
  ServerBrowser* open_browser() { return ServerBrowser::open(app().core(), app().root); }
  // Any text other than the waiting one counts, an error included, so the tests check the exact
  // text afterwards.
  static bool loaded(ServerBrowser* b) { return b->status_text() != "Caricamento..."; }

  TempDirs dirs_;
  FastPauses pauses_;
  LoopbackServer server_;
  std::mutex lock_;
  std::vector<std::string> bodies_;
  std::size_t served_ = 0;
  // Declared last and therefore destroyed first, while the server, the bodies and the directories
  // it works with still exist.
  std::unique_ptr<AppUnderTest> app_;
};

TEST_F(ServerBrowserTest, ListsEveryProjectInTheServersOrder) {
  serve({R"({"projects": [
    {"name": "zulu", "project_files": 12, "claude_files": 3, "total_size": 1572864, "pcs": ["PC-A", "PC-B"]},
    {"name": "alpha", "project_files": 1, "claude_files": 0, "total_size": 0, "pcs": []},
    {"name": "mike"}
  ]})"});
  ServerBrowser* b = open_browser();
  EXPECT_EQ(b->windowTitle(), "Tutti i progetti sul server");
  EXPECT_EQ(b->size(), QSize(650, 500));
  EXPECT_FALSE(b->isModal());
  EXPECT_EQ(b->parentWidget(), app().root);  // kept in front of the main window
  EXPECT_EQ(b->status_text(), "Caricamento...");

  ProjectListView* list = b->list();
  const std::vector<std::tuple<QString, QString, int, int>> columns = {
      {"nome", "Progetto", 200, 120}, {"file", "File", 60, 40}, {"claude", "Claude", 60, 40},
      {"peso", "Peso", 80, 60},       {"pc", "PC", 150, 80},
  };
  // The window is wider than the 550 pixels of columns: each takes an even share of the rest.
  const int extra = list->viewport()->width() - 550;
  // The share-out below is only exercised when there is width left over.
  ASSERT_GT(extra, 0);
  int total = 0;
  for (int i = 0; i < 5; ++i) {
    const auto& [id, heading, width, min_width] = columns[i];
    EXPECT_EQ(list->columns()[i].id, id);
    EXPECT_EQ(list->headerItem()->text(i), heading);
    EXPECT_EQ(list->columns()[i].width, width);
    const int grown = list->header()->sectionSize(i) - width;
    // The remainder of the division is spread one pixel at a time. With 83 spare pixels, 83 / 5 is
    // 16 with 3 left, so a column grows by 16 or 17; the total checked after the loop proves that
    // no pixel is lost.
    EXPECT_TRUE(grown == extra / 5 || grown == extra / 5 + 1) << id.toStdString() << " " << grown;
    EXPECT_EQ(list->columns()[i].min_width, min_width);
    total += list->header()->sectionSize(i);
  }
  EXPECT_EQ(total, list->viewport()->width());
  EXPECT_EQ(list->visible_rows(), 15);
  auto* title = b->findChild<QLabel*>("browser_title");
  auto* note = b->findChild<QLabel*>("browser_note");
  ASSERT_TRUE(title && note);
  EXPECT_EQ(title->text(), "PROGETTI SUL SERVER (tutti)");
  EXPECT_EQ(note->text(),
            "Questi sono tutti i progetti presenti sul server, inclusi quelli vecchi.");
  // Style sheet fonts and colours reach font() and palette() only when the widget is polished,
  // which otherwise may not happen before it is shown.
  title->ensurePolished();
  note->ensurePolished();
  EXPECT_EQ(title->font().pointSize(), 11);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor("#81c784"));
  EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor("#888888"));
  EXPECT_EQ(note->font().pointSize(), 10);
  EXPECT_EQ(title->geometry().topLeft(), QPoint(15, 15));

  ASSERT_TRUE(wait_until([&] { return loaded(b); }));
  EXPECT_EQ(b->status_text(), "3 progetti totali sul server");
  // 1572864 bytes are 1.5 times 1048576, hence "1.5 MB". The row "mike" has only a name: its
  // missing numbers read as 0 and its missing PC list as empty text.
  const std::vector<QStringList> expected = {
      {"zulu", "12", "3", "1.5 MB", "PC-A, PC-B"},
      {"alpha", "1", "0", "0 B", ""},
      {"mike", "0", "0", "0 B", ""},
  };
  EXPECT_EQ(rows_of(list), expected);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(list->topLevelItem(i)->foreground(0).color(), QColor("#e0e0e0"));  // no row tags
  b->close();
}

TEST_F(ServerBrowserTest, EmptyListAndFailedLoad) {
  // One body for each window, in the order they open. Each load is awaited before the next window
  // opens, so the bodies cannot be swapped.
  serve({R"({"projects": []})", R"({})", R"({"other": 1})"});
  ServerBrowser* empty = open_browser();
  ASSERT_TRUE(wait_until([&] { return loaded(empty); }));
  EXPECT_EQ(empty->status_text(), "0 progetti totali sul server");
  EXPECT_EQ(empty->list()->topLevelItemCount(), 0);

  ServerBrowser* failed = open_browser();  // an empty object counts as no reply
  ASSERT_TRUE(wait_until([&] { return loaded(failed); }));
  EXPECT_EQ(failed->status_text(), "Errore connessione al server");
  EXPECT_EQ(failed->list()->topLevelItemCount(), 0);

  ServerBrowser* no_list = open_browser();  // a reply without `projects`: an empty list
  ASSERT_TRUE(wait_until([&] { return loaded(no_list); }));
  EXPECT_EQ(no_list->status_text(), "0 progetti totali sul server");

  // Each window kept its own text.
  EXPECT_EQ(empty->status_text(), "0 progetti totali sul server");
  EXPECT_EQ(failed->status_text(), "Errore connessione al server");
}

TEST_F(ServerBrowserTest, UnreachableServer) {
  // Replaces the usual server address with one where nothing listens; the fixture's own app_ stays
  // empty here.
  dirs_.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs_);
  t.app->build_ui();
  ServerBrowser* b = ServerBrowser::open(t.app->core(), t.app->root);
  // "Caricamento..." until the client has given up.
  ASSERT_TRUE(wait_until([&] { return loaded(b); }));
  EXPECT_EQ(b->status_text(), "Errore connessione al server");
  EXPECT_EQ(b->list()->topLevelItemCount(), 0);
}

TEST_F(ServerBrowserTest, TwoPressesOpenTwoIndependentWindows) {
  serve({R"({"projects": [{"name": "one"}]})",
         R"({"projects": [{"name": "one"}, {"name": "two"}]})"});
  auto* browse = app().root->findChild<QPushButton*>("browse_btn");
  ASSERT_NE(browse, nullptr);
  // No waiting between the two clicks, so the second window opens without the first having to
  // finish its load.
  browse->click();
  browse->click();
  std::vector<ServerBrowser*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = dynamic_cast<ServerBrowser*>(w)) windows.push_back(b);
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return loaded(windows[0]) && loaded(windows[1]); }));
  // Either window may get the first body, so the counts are compared as a set. Two equal counts
  // would collapse into one element and fail the comparison.
  std::set<int> counts = {windows[0]->list()->topLevelItemCount(),
                          windows[1]->list()->topLevelItemCount()};
  EXPECT_EQ(counts, std::set<int>({1, 2}));
  for (auto* w : windows) w->close();
}

TEST_F(ServerBrowserTest, ReplyForAClosedWindowIsDropped) {
  std::atomic<bool> answered{false};
  server_.routes().Get("/projects", [&](const httplib::Request&, httplib::Response& res) {
    // The delay leaves time to close the window while the reply is still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(R"({"projects": [{"name": "late"}]})", "application/json");
    answered = true;
  });
  dirs_.write_config(config_for(server_.url()));
  AppUnderTest t(dirs_);
  t.app->build_ui();
  // QPointer turns null when the window is deleted, so the test can ask about it without touching
  // freed memory.
  QPointer<ServerBrowser> b = ServerBrowser::open(t.app->core(), t.app->root);
  b->close();  // deletes the window
  ASSERT_TRUE(wait_until([&] { return b.isNull(); }));
  ASSERT_TRUE(wait_until([&] { return answered.load(); }));
  // Give the worker time to post; nothing may reach the closed window.
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(b.isNull());
}

}  // namespace
}  // namespace tavorin::app
