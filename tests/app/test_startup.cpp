// Start-up: an unreadable config.json, the pc_name fill-in before the registration.
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

#include "app/app_main.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "core/lock_file.h"
#include "core/platform.h"

namespace tavorin::app {
namespace {

using namespace test;

// Runs the program's start-up against temporary settings folders: once through app_main with a
// broken config.json, otherwise through an AppUnderTest. Each test puts its config.json in place
// before the application is built, then looks at the window, the saved file, the log, the exit
// status or the requests a loopback server received. The server's handlers run on other threads,
// so what they collect is shared under a mutex. The event loop tests arm their timers before
// run(), because run() returns only after the window has gone.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the settings directory of this process at a folder of the test.
class ScopedAppData {
 public:
  explicit ScopedAppData(const fs::path& dir) {
    const char* old = std::getenv("APPDATA");
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    if (old) old_ = old;
    ::setenv("APPDATA", dir.c_str(), 1);
  }
  // An APPDATA that was unset before is removed again, not left as an empty string, so later tests
  // in this process find the environment unchanged.
  ~ScopedAppData() {
    if (old_) {
      ::setenv("APPDATA", old_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(Startup, UnreadableConfigShowsTheFileAndTheErrorAndExits1) {
  TempDirs dirs;
  qt_app();
  ScopedAppData appdata(dirs.root() / "appdata");
  const fs::path settings = core::settings_dir();
  // Stops here if the override did not take effect; the next lines would otherwise write a broken
  // config into some other settings folder.
  ASSERT_EQ(settings, dirs.root() / "appdata" / "tavorin");
  fs::create_directories(settings);
  // Both braces stay open, so the text ends in the middle of the document and cannot be parsed.
  const std::string broken = "{\"server\": \"https://x.example\", \"projects\": {\n";
  std::ofstream(settings / "config.json", std::ios::binary) << broken;
  // The time shows a rewrite that leaves the same bytes, which the comparison of the content would
  // miss.
  const auto before = fs::last_write_time(settings / "config.json");

  std::vector<std::string> boxes;
  const int status = app_main({}, [&](const std::string& title, const std::string& text) {
    boxes.push_back(title + "\n" + text);
  });

  EXPECT_EQ(status, 1);
  // An ASSERT, since the lines below index boxes[0].
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find((settings / "config.json").string()), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("parse"), std::string::npos) << boxes[0];
  EXPECT_EQ(read_bytes(settings / "config.json"), broken);
  EXPECT_EQ(fs::last_write_time(settings / "config.json"), before);
  const std::string log = read_bytes(settings / "app.log");
  EXPECT_NE(log.find("Startup error: Cannot read " + (settings / "config.json").string()),
            std::string::npos)
      << log;
  // The instance lock went with the failed start.
  EXPECT_FALSE(core::LockFile::is_held(settings / core::APP_LOCK_FILE));
}

TEST(Startup, EmptyPcNameIsFilledInAndSavedBeforeTheRegistration) {
  TempDirs dirs;
  LoopbackServer server;
  std::mutex lock;
  std::vector<std::string> registrations;
  server.routes().Post("/register", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(lock);
    registrations.push_back(req.body);
    res.set_content(R"({"ok": true})", "application/json");
  });
  server.routes().Get("/projects", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"projects": []})", "application/json");
  });
  core::Json config = config_for(server.url());
  config["pc_name"] = "";
  dirs.write_config(config);
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.start();

  const std::string expected_name = "PC-" + core::host_name();
  EXPECT_EQ(app.core().cfg().pc_name(), expected_name);
  const core::Json saved = core::parse_json(read_bytes(dirs.settings() / "config.json"));
  EXPECT_EQ(saved["pc_name"], expected_name);
  EXPECT_FALSE(saved.contains("api_key"));

  // The request comes from a worker, so it may arrive after start() has returned.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard guard(lock);
    return !registrations.empty();
  }));
  {
    std::lock_guard guard(lock);
    // Compares the raw body, so the order of the keys and the escaping count too.
    EXPECT_EQ(registrations[0], core::json_compact_ascii(core::Json{
                                    {"pc_name", expected_name}, {"hostname", core::host_name()}}));
  }
  EXPECT_TRUE(app.root->isVisible());
  auto* pc = app.root->findChild<QLabel*>("pc_label");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->text().toStdString(), "PC: " + expected_name);
  // Zero everywhere: the config comes from config_for without projects added here, and /projects
  // answers with an empty list.
  ASSERT_TRUE(
      wait_until([&] { return app.summary_var() == "0 locali | 0 sul server | Totale: 0"; }));
  EXPECT_FALSE(app.core().start_minimized());
  EXPECT_FALSE(app.core().syncing());
  app.core().shared()->running = false;
}

TEST(Startup, EventLoopEndsWhenTheMainWindowIsDestroyed) {
  TempDirs dirs;
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.start();
  // A worker that is still waiting for the server when the window goes (the registration and
  // the list refresh are) does not hold the end up.
  QTimer::singleShot(300, [&] {
    app.core().shared()->running = false;
    app.destroy_main_window();
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(app.root, nullptr);
  EXPECT_FALSE(app.core().running());
}

// "Esci" or a finished update while a message box of the window is open: the box goes with
// the window and the event loop still ends normally.
TEST(Startup, EventLoopEndsWhenTheWindowGoesUnderAnOpenMessageBox) {
  TempDirs dirs;
  dirs.write_config(config_for(closed_server_url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  app.build_ui();
  app.root->show();
  bool box_returned = false;
  // The outer timer fires once run() is turning. The inner one has to be armed before the message
  // box opens, because information() blocks in an event loop of its own; that nested loop then
  // delivers the 200 ms timer and the posted destruction.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(200, [&] {
      app.core().shared()->running = false;
      app.core().shared()->front->post([&] { app.destroy_main_window(); });
    });
    QMessageBox::information(app.root, "Tavorin", "Sync completata");
    box_returned = true;
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_TRUE(box_returned);
  t.app.reset();
}

TEST(Startup, MinimizedAnywhereOnTheCommandLine) {
  TempDirs dirs;
  dirs.write_config(config_for(closed_server_url()));
  // The flag alone, after another option with its value, and between two plain words.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--minimized"}, {"--add", "/nowhere", "--minimized"}, {"x", "--minimized", "y"}}) {
    AppUnderTest t(dirs, args);
    EXPECT_TRUE(t.app->core().start_minimized());
  }
  // Near misses: only the whole word counts, neither a shortened form nor a single letter.
  AppUnderTest plain(dirs, {"--minimize", "-m"});
  EXPECT_FALSE(plain.app->core().start_minimized());
}

}  // namespace
}  // namespace tavorin::app
