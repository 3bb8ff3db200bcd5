// The tray icon on a real X server with a system tray (Xvfb + trayer, started by
// with_tray.sh): hiding and showing, exactly one icon, the menu, --minimized, "Esci" even
// during a slow sync (in a child process running the whole program).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app_main.h"
#include "app/main_window.h"
#include "app/qt_front_end.h"
#include "app/tavorin_app.h"
#include "app/tray.h"
#include "core/http.h"
#include "core/json_text.h"
#include "core/log.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the main window and its tray icon on an X display. main() settles the display before Qt
// starts; when there is no tray it leaves a reason in the environment, and the tests skip
// themselves. Most tests run in this process: they build the application on a folder of their own,
// trigger menu items and turn the event loop by polling, as the effects arrive through posted
// events. The slow sync test starts this same binary again as a child, which runs the whole
// program and plays the user from a timer, while the parent's server holds its push.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside a running event loop processEvents() leaves deleteLater() requests pending, so they
    // are delivered by hand; without this, the waits for a deleted window or icon would run into
    // the limit.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A known reason answers at once instead of costing every test the ten seconds. Otherwise it
// polls, as a tray program needs a moment after its start to register with the X server.
bool tray_ready() {
  if (std::getenv("TAVORIN_NO_TRAY_REASON") != nullptr) return false;
  return wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s);
}

// A macro, because GTEST_SKIP returns from the function it stands in and so has to expand inside
// the test itself. The reason is null when a display was there but no tray showed up in time.
#define REQUIRE_TRAY()                                                              \
  do {                                                                              \
    if (!tray_ready()) {                                                            \
      const char* why = std::getenv("TAVORIN_NO_TRAY_REASON");                      \
      GTEST_SKIP() << "no system tray (" << (why ? why : "the X server shows none") \
                   << "): needs Xvfb and trayer";                                   \
    }                                                                               \
  } while (0)

// A directory for one test, named after the process and the test, for example
// tavorin-tray-4321-MinimizedStartHidesTheWindowAfterStartUp, so parallel runs do not meet. It can
// only be made while a test is running, since current_test_info() is null otherwise.
class Folder {
 public:
  Folder() {
    path_ = fs::temp_directory_path() /
            ("tavorin-tray-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_ / "settings");
    // Comes after the directories are made, as the log file lies inside them.
    core::log::open(path_ / "settings" / "app.log");
  }
  ~Folder() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_config(const fs::path& dir, const std::string& server, const core::Json& projects) {
  fs::create_directories(dir);
  core::Json c = core::Json::object();
  c["server"] = server;
  c["api_key"] = "test-key-0123456789";
  c["pc_name"] = "PC-tray";
  c["projects"] = projects;
  c["sync_interval"] = 30;
  std::ofstream(dir / "config.json", std::ios::binary) << c.dump(2);
  std::ofstream(dir / ".installed") << "1";
}

// A stopped icon stays a child of the window until its deferred deletion, so findChildren() alone
// would count it. Without a window the list is empty, which lets tests ask after the quit as well.
std::vector<TrayIcon*> live_icons(TavorinApp& app) {
  std::vector<TrayIcon*> icons;
  if (app.root == nullptr) return icons;
  for (TrayIcon* icon : app.root->findChildren<TrayIcon*>())
    if (!icon->stopped() && icon->icon()->isVisible()) icons.push_back(icon);
  return icons;
}

// Builds and shows the window, then closes it: it hides to the tray, with one icon.
void build_and_close_to_tray(TavorinApp& app) {
  app.build_ui();
  app.root->show();
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end
  // the test too. windowHandle() is valid here because show() has created the native window.
  ASSERT_TRUE(wait_until([&] { return app.root->windowHandle()->isExposed(); }));
  app.root->close();
  ASSERT_TRUE(wait_until([&] { return live_icons(app).size() == 1; }));
}

// Finds an item by its exact current text and gives null when there is none. The pause item
// changes its text, so it has to be asked for under the name it shows at that moment.
QAction* item(TrayIcon* icon, const QString& text) {
  for (QAction* a : icon->menu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// Writes the config before the application is constructed on it. The project list is empty, so
// there is nothing to push. A test passes make_port to put its own front end in place.
std::unique_ptr<TavorinApp> make_app(const Folder& f, std::vector<std::string> args = {},
                                     const TavorinApp::PortMaker& make_port = {}) {
  write_config(f.path() / "settings", "http://127.0.0.1:9", core::Json::object());
  auto app = std::make_unique<TavorinApp>(
      appcore::AppOptions{core::SettingsFiles::in(f.path() / "settings"), core::Deployment{},
                          nullptr, std::move(args)},
      make_port);
  return app;
}

TEST(TrayIcon, HideOpenHideKeepsExactlyOneIconAndTheMenuIsRight) {
  REQUIRE_TRAY();
  Folder f;
  auto app = make_app(f);
  app->build_ui();
  app->root->show();
  ASSERT_TRUE(wait_until([&] { return app->root->windowHandle()->isExposed(); }));
  EXPECT_TRUE(live_icons(*app).empty());

  // The close button hides the window; one icon takes its place; nothing ends.
  app->root->close();
  ASSERT_TRUE(wait_until([&] { return !app->root->isVisible(); }));
  // Guards the front() below, which must not be called on an empty vector.
  ASSERT_EQ(live_icons(*app).size(), 1u);
  TrayIcon* icon = live_icons(*app).front();
  EXPECT_EQ(icon->objectName(), "tavorin");
  EXPECT_EQ(icon->icon()->toolTip(), "Tavorin");
  // The last outcome and its time, while hidden too.
  app->set_status("'site' sincronizzato");
  const QString tip = icon->icon()->toolTip();
  // The time in brackets is matched by its shape only, for example "(14:05)", as the test cannot
  // know the minute.
  EXPECT_TRUE(
      QRegularExpression("Tavorin\n'site' sincronizzato \\(\\d\\d:\\d\\d\\)").match(tip).hasMatch())
      << tip.toStdString();
  // Separators become "-", so one comparison covers the texts, their order and the place of the
  // line.
  QStringList texts;
  for (QAction* a : icon->menu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, QStringList({"Apri Tavorin", "Sync ora", "Pausa", "Impostazioni", "-", "Esci"}));
  EXPECT_EQ(icon->menu()->defaultAction(), item(icon, "Apri Tavorin"));
  // Converted to one fixed format, so the colours can be compared exactly: green near the upper
  // edge and white in the middle of the 64 by 64 picture.
  const QImage shown =
      icon->icon()->icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(shown.pixelColor(32, 10), QColor(76, 175, 80));
  EXPECT_EQ(shown.pixelColor(32, 32), QColor(255, 255, 255));
  EXPECT_TRUE(app->core().running());

  // A second hide request while hidden makes no second icon.
  app->hide_to_tray();
  // A condition that stays false makes this a plain pause with events running. The absence of a
  // second icon cannot be waited for, only given time to prove wrong.
  wait_until([] { return false; }, 100ms);
  EXPECT_EQ(live_icons(*app).size(), 1u);

  // "Apri Tavorin": the icon goes, the window comes back.
  item(icon, "Apri Tavorin")->trigger();
  ASSERT_TRUE(wait_until([&] { return app->root->isVisible() && live_icons(*app).empty(); }));
  EXPECT_FALSE(app->root->isMinimized());
  // From here on the icon pointer taken above no longer points to a live object, so the rest of
  // the test asks live_icons() again.
  ASSERT_TRUE(wait_until([&] { return app->root->findChildren<TrayIcon*>().empty(); }))
      << "the stopped icon is deleted";

  // Minimising hides it the same way; the withdraw's own unmap makes no second icon.
  app->root->showMinimized();
  ASSERT_TRUE(wait_until([&] { return !app->root->isVisible(); }));
  wait_until([] { return false; }, 200ms);
  ASSERT_EQ(live_icons(*app).size(), 1u);

  // A left click on the icon opens the window too.
  emit live_icons(*app).front()->icon()->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(wait_until([&] { return app->root->isVisible() && live_icons(*app).empty(); }));
}

TEST(TrayIcon, SyncNowFromTheTrayWhileAJobRunsOnlySaysSo) {
  REQUIRE_TRAY();
  Folder f;
  auto app = make_app(f);
  ASSERT_NO_FATAL_FAILURE(build_and_close_to_tray(*app));

  // Holding the lock makes the core count as syncing without any real job, so the state cannot end
  // by itself during the test.
  ASSERT_TRUE(app->core().sync_lock().try_take());
  item(live_icons(*app).front(), "Sync ora")->trigger();
  ASSERT_TRUE(wait_until([&] { return app->status_var() == "Sync gia in corso..."; }));
  EXPECT_FALSE(app->root->isVisible());
  EXPECT_EQ(live_icons(*app).size(), 1u);
  EXPECT_TRUE(app->core().syncing());
  // The test took the lock, so it has to give it back itself.
  app->core().sync_lock().give();
}

TEST(TrayIcon, ImpostazioniOpensTheSettingsWindowAndKeepsTheIcon) {
  REQUIRE_TRAY();
  Folder f;
  // Declared before the application, and so destroyed after it: the front end keeps a pointer to
  // this string.
  std::string shown_for;
  // The settings window is seen, not opened.
  class SettingsSeen : public QtFrontEnd {
   public:
    SettingsSeen(TavorinApp* app, std::string* seen) : QtFrontEnd(app), seen_(seen) {}
    void show_settings(const appcore::SettingsForm& form) override {
      *seen_ = form.initial.pc_name;
    }

   private:
    std::string* seen_;
  };
  auto app = make_app(f, {}, [&](TavorinApp* window) {
    return std::make_shared<SettingsSeen>(window, &shown_for);
  });
  ASSERT_NO_FATAL_FAILURE(build_and_close_to_tray(*app));
  item(live_icons(*app).front(), "Impostazioni")->trigger();
  // An empty string means "not called yet"; that works because the config's pc_name is not empty.
  ASSERT_TRUE(wait_until([&] { return !shown_for.empty(); }));
  EXPECT_EQ(shown_for, app->core().cfg().pc_name());
  EXPECT_EQ(live_icons(*app).size(), 1u);
}

TEST(TrayIcon, EsciRemovesTheIconClearsRunningAndDestroysTheWindow) {
  REQUIRE_TRAY();
  Folder f;
  auto app = make_app(f);
  ASSERT_NO_FATAL_FAILURE(build_and_close_to_tray(*app));
  // A QPointer turns null when the icon is deleted, so the check after "Esci" works whether the
  // icon is already gone or only hidden.
  QPointer<QSystemTrayIcon> shown = live_icons(*app).front()->icon();
  EXPECT_TRUE(shown->isVisible());

  item(live_icons(*app).front(), "Esci")->trigger();
  // No event loop turn lies between the trigger and this check, so the icon has to be hidden
  // within the trigger itself.
  EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << "the icon leaves the tray at once";
  EXPECT_TRUE(live_icons(*app).empty());
  // The quit goes through the core, at the next turn of the event loop.
  ASSERT_TRUE(wait_until([&] { return app->root == nullptr; })) << "the window is destroyed";
  EXPECT_FALSE(app->core().running());
}

// A menu action posts its work to the icon's owner, the main window: when the window has gone
// before the event loop turns, the work is dropped instead of reaching an ended application.
TEST(TrayIcon, AnActionLeftPendingWhenTheWindowGoesIsDropped) {
  REQUIRE_TRAY();
  std::vector<std::string> ran;
  // In the order open, sync, settings, quit, pause, and last the function that supplies the text
  // of the pause item.
  const TrayActions actions{
      [&] { ran.push_back("open"); },     [&] { ran.push_back("sync"); },
      [&] { ran.push_back("settings"); }, [&] { ran.push_back("quit"); },
      [&] { ran.push_back("pause"); },    [] { return std::string("Riprendi"); }};
  // A plain QObject takes the window's place here, since the icon only needs an owner to post to.
  auto* owner = new QObject();
  TrayIcon* icon = TrayIcon::start(owner, actions);
  ASSERT_NE(icon, nullptr);
  item(icon, "Sync ora")->trigger();
  item(icon, "Apri Tavorin")->trigger();
  // Both triggers have only queued their work, as no event loop has turned since. Qt discards the
  // events posted to an object when that object is destroyed.
  delete owner;
  wait_until([] { return false; }, 200ms);
  EXPECT_TRUE(ran.empty());

  // With the owner alive the same posts run, in order.
  owner = new QObject();
  icon = TrayIcon::start(owner, actions);
  item(icon, "Sync ora")->trigger();
  // Still found as "Pausa", because the menu has not been about to show yet and the text is
  // renewed only then.
  item(icon, "Pausa")->trigger();
  // The pause's item reads what it will do as the menu opens.
  emit icon->menu()->aboutToShow();
  EXPECT_NE(item(icon, "Riprendi"), nullptr);
  item(icon, "Apri Tavorin")->trigger();
  ASSERT_TRUE(wait_until([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"sync", "pause", "open"}));
  delete owner;
}

TEST(TrayIcon, MinimizedStartHidesTheWindowAfterStartUp) {
  REQUIRE_TRAY();
  Folder f;
  auto app = make_app(f, {"--minimized"});
  app->start();
  EXPECT_TRUE(app->root->isVisible()) << "built and shown as usual first";
  // The hiding comes some time after start() has returned, hence the wait.
  ASSERT_TRUE(wait_until([&] { return !app->root->isVisible(); }, 5s));
  EXPECT_EQ(live_icons(*app).size(), 1u);
  app->core().shared()->running = false;
}

// ---- "Esci" during a slow sync, in a child process that runs the whole program.

// A sync server whose /push does not answer until the test lets it.
class StallingServer {
 public:
  // Registers the routes, then binds and starts listening, and returns only when the server runs,
  // so url() can be used at once.
  StallingServer() {
    server_.Get("/info", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status": "running"})", "application/json");
    });
    server_.Get("/projects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"projects": []})", "application/json");
    });
    server_.Post("/register", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok": true})", "application/json");
    });
    server_.Post("/pull", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"files": [], "has_more": false})", "application/json");
    });
    // For the child: whether the push has reached the server and is being held.
    server_.Get("/test/push-started", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(push_started() ? "yes" : "no", "text/plain");
    });
    server_.Post("/push", [this](const httplib::Request&, httplib::Response& res) {
      // The wait below gives up the mutex while it sleeps, so push_started() and release() can get
      // in while the push is held.
      std::unique_lock lock(mutex_);
      push_started_ = true;
      changed_.notify_all();
      // The predicate covers a release that came before the wait as well as spurious wake-ups. The
      // cap of 60 s is longer than the 30 s the parent gives the child, so the push is not
      // answered by time-out within that span.
      changed_.wait_for(lock, 60s, [this] { return released_; });
      res.set_content(R"({"ok": true, "saved": 1})", "application/json");
    });
    // Bound on this thread, so the port is known before the listening, which blocks, moves to a
    // thread of its own.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The release has to come first: a handler still holding a push would keep the listening thread
  // from ending, and join() would wait for it.
  ~StallingServer() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool push_started() {
    std::lock_guard lock(mutex_);
    return push_started_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the two flags below, which the handlers share with the test's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool push_started_ = false;
  bool released_ = false;
};

TEST(TrayIcon, EsciDuringASlowSyncEndsTheProcessAtOnce) {
  REQUIRE_TRAY();
  Folder f;
  StallingServer server;
  const fs::path project = f.path() / "work" / "slow";
  fs::create_directories(project);
  std::ofstream(project / "big.txt") << "content";
  // Lies below appdata, as the child derives its settings folder from APPDATA, which is set to
  // that folder below.
  write_config(f.path() / "appdata" / "tavorin", server.url(),
               core::Json{{"slow", {{"path", project.string()}}}});

  QProcess child;
  // Starts from the current environment, so the child inherits the DISPLAY and the Qt platform
  // that main() has set.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("APPDATA", QString::fromStdString((f.path() / "appdata").string()));
  // main() only looks at whether this variable exists; its value does not matter.
  env.insert("TAVORIN_TRAY_QUIT_CHILD", "1");
  env.insert("TAVORIN_STALL_URL", QString::fromStdString(server.url()));
  fs::create_directories(f.path() / "home");
  env.insert("HOME", QString::fromStdString((f.path() / "home").string()));
  child.setProcessEnvironment(env);
  // The child's errors appear in the test's own output, while its standard output stays apart to
  // be read below.
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForStarted(10000));
  // Shorter than the time the server holds the push, so a program that waited for its sync before
  // ending would fail here.
  ASSERT_TRUE(child.waitForFinished(30000)) << "the program did not end";
  EXPECT_TRUE(server.push_started()) << "the sync was running when Esci was chosen";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  const std::string out = child.readAllStandardOutput().toStdString();
  // A zero exit status alone could have other causes; this line shows that the end came from the
  // menu item.
  EXPECT_NE(out.find("esci chosen while syncing"), std::string::npos) << out;
}

// Whether the child's "Sync ora" pass is inside its push, which the server holds.
bool sync_is_held_at_the_server() {
  // Asked over HTTP because the flag lives in the parent process. A failed request counts as "not
  // yet", and the timer asks again. The parent has to set TAVORIN_STALL_URL, as it is read without
  // a check.
  core::HttpRequest request;
  request.url = std::string(std::getenv("TAVORIN_STALL_URL")) + "/test/push-started";
  request.timeout = 2s;
  try {
    return core::http_send(request).body == "yes";
  } catch (const std::exception&) {
    return false;
  }
}

// The child: the whole program; once its window is up it starts "Sync ora", waits until the
// sync is under way, hides the window to the tray and chooses "Esci" there.
int quit_child_main() {
  // Created before app_main() runs; it only starts firing once the program turns its event loop.
  auto* timer = new QTimer();
  // 0 waits for the window and starts the sync, 1 waits until the push is held and closes the
  // window, 2 looks for the icon and chooses "Esci", 3 does nothing more.
  int stage = 0;
  QObject::connect(timer, &QTimer::timeout, [&stage] {
    // Looked up anew at each tick, since the window does not exist at first and is gone after the
    // quit.
    MainWindow* root = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = dynamic_cast<MainWindow*>(w)) root = m;
    if (root == nullptr) return;
    if (stage == 0 && root->isVisible()) {
      root->findChild<QPushButton*>("sync_btn")->click();
      stage = 1;
    } else if (stage == 1 && sync_is_held_at_the_server()) {
      root->close();
      stage = 2;
    } else if (stage == 2) {
      for (TrayIcon* icon : root->findChildren<TrayIcon*>()) {
        if (icon->stopped()) continue;
        for (QAction* a : icon->menu()->actions()) {
          if (a->text() != "Esci") continue;
          std::printf("esci chosen while syncing\n");
          std::fflush(stdout);
          // Moved on before the trigger, so a tick that comes during it cannot choose "Esci"
          // twice.
          stage = 3;
          a->trigger();
        }
      }
    }
  });
  timer->start(20);
  const int status = app_main({}, [](const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  });
  std::fflush(stdout);
  // Ends without destructors and without waiting for threads that may still hang on the server.
  // _Exit need not flush the streams, hence the fflush before it.
  std::_Exit(status);
}

}  // namespace
}  // namespace tavorin::app

namespace {

// Starts a private X server (Xvfb) with a system tray (trayer) for this test process; both
// end with it. Returns a reason when it cannot.
std::string start_x_server_with_tray() {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v trayer >/dev/null 2>&1") != 0)
    return "Xvfb or trayer is not installed";
  int fds[2];
  // Through this pipe Xvfb reports the display number it has picked itself, so no fixed number can
  // collide with another server.
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Reads up to the line end, so "99" becomes ":99" below. The parent has closed its writing end;
  // if Xvfb cannot start, the read therefore ends and the number stays empty.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return "Xvfb did not start";
  const std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  // Forked after DISPLAY is set, so that trayer inherits it.
  const pid_t tray = ::fork();
  if (tray == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("trayer", "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
             "--width", "200", "--height", "32", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = std::getenv("TAVORIN_TRAY_QUIT_CHILD") != nullptr;
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--gtest_list_tests") listing = true;
  // The child uses what its parent has set, and a platform chosen by the caller is left alone.
  // Listing the tests needs no X server, so it runs offscreen. An existing DISPLAY is used as it
  // is, and only without one is a private server started.
  if (!child && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    std::string reason = listing ? "listing only" : "";
    if (reason.empty() && std::getenv("DISPLAY") == nullptr) reason = start_x_server_with_tray();
    if (reason.empty()) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("TAVORIN_NO_TRAY_REASON", reason.c_str(), 1);
    }
  }
  // Qt reads the platform from the environment when this object is constructed, so everything
  // above has to come before it.
  QApplication app(argc, argv);
  // The child never reaches the test runner; it ends inside this call.
  if (child) return tavorin::app::quit_child_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
