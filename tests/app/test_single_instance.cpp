// One running application per settings directory: claiming it, handing a command line to the
// process that holds it, and two real processes started at once.
#include <QProcess>
#include <QProcessEnvironment>

#include "app/single_instance.h"
#include "app_fixture.h"
#include "app_test_server.h"
#include "core/api.h"
#include "core/lock_file.h"
#include "core/protocol.h"
#include "server/access_keys.h"
#include "server/command_line.h"

namespace tavorin::app {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Checks that one process at a time holds a settings directory and that later starts hand it their
// command line. The first test uses the claim, the forwarding and the handler directly, inside one
// process. The others start the real program as child processes that share a temporary APPDATA,
// and so compete for the same lock file. They watch that lock, the exit codes, the saved config
// and the server's project list, polling with wait_until() because the children work at their own
// pace.
TEST(SingleInstance, SecondClaimFailsAndForwardsToTheHolder) {
  TempDirs dirs;
  qt_app();
  auto first = SingleInstance::try_claim(dirs.settings());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(core::LockFile::is_held(dirs.settings() / core::APP_LOCK_FILE));
  EXPECT_EQ(SingleInstance::try_claim(dirs.settings()), nullptr);

  // A command line that arrives before the application is ready waits for its handler.
  std::atomic<int> acked{0};
  // Forwarding waits for an answer, and the holder lives in this same process. It runs on its own
  // thread so that wait_until() can keep this thread's events moving.
  std::thread early([&] {
    if (SingleInstance::forward(dirs.settings(), {"--add", "/tmp/a b", "è"}, 5s)) ++acked;
  });
  // The acknowledgement comes while no handler is set yet: it means the holder has taken the
  // command line, not that it was acted on.
  ASSERT_TRUE(wait_until([&] { return acked.load() == 1; }));
  early.join();

  std::vector<std::vector<std::string>> received;
  first->set_handler([&](const std::vector<std::string>& args) { received.push_back(args); });
  // No waiting here: set_handler() delivers the stored command line before it returns.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::vector<std::string>({"--add", "/tmp/a b", "è"}));

  // An empty command line, as from a plain start, must still reach the handler as an empty list.
  std::thread plain([&] {
    if (SingleInstance::forward(dirs.settings(), {}, 5s)) ++acked;
  });
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; }));
  plain.join();
  EXPECT_EQ(acked.load(), 2);
  EXPECT_TRUE(received[1].empty());

  // Another settings directory is another instance.
  const fs::path other = dirs.root() / "other";
  fs::create_directories(other);
  // The claim is a temporary that ends with this statement, so it does not hold the other
  // directory any longer.
  EXPECT_NE(SingleInstance::try_claim(other), nullptr);
  EXPECT_NE(SingleInstance::socket_name(other), SingleInstance::socket_name(dirs.settings()));

  // Once the holder is gone, its socket is stale and the next claim takes over.
  first.reset();
  EXPECT_FALSE(core::LockFile::is_held(dirs.settings() / core::APP_LOCK_FILE));
  // With no holder left, forwarding reports failure instead of success, and the directory can be
  // claimed again.
  EXPECT_FALSE(SingleInstance::forward(dirs.settings(), {}, 500ms));
  EXPECT_NE(SingleInstance::try_claim(dirs.settings()), nullptr);
}

// The real program, started as a child on the offscreen platform.
class ProgramRuns : public ::testing::Test {
 protected:
  // The default config names an address where nothing listens. Tests that need a server overwrite
  // the file before they start the program, since it is there for the program to read at startup.
  void SetUp() override {
    qt_app();
    appdata_ = dirs_.root() / "appdata";
    fs::create_directories(appdata_ / "tavorin");
    fs::create_directories(dirs_.root() / "home");
    std::ofstream(appdata_ / "tavorin" / ".installed") << "1";
    std::ofstream(appdata_ / "tavorin" / "config.json") << config_for(closed_server_url()).dump(2);
  }
  // Children still running are killed before the fixture's members go, so none outlives its test
  // or keeps using the temporary directories.
  void TearDown() override {
    for (auto& p : started_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  // An empty working_dir leaves the child in the test's own folder. The fixture owns the process:
  // the returned pointer stays valid when started_ grows, because only the unique_ptr moves, not
  // the QProcess.
  QProcess* start(const QStringList& args, const fs::path& working_dir = {}) {
    auto p = std::make_unique<QProcess>();
    if (!working_dir.empty()) p->setWorkingDirectory(QString::fromStdString(working_dir.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every child gets the same APPDATA, which is what makes them instances of one settings
    // directory, away from the user's real one.
    env.insert("APPDATA", QString::fromStdString(appdata_.string()));
    env.insert("HOME", QString::fromStdString((dirs_.root() / "home").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(TAVORIN_BINARY_DIR "/src/app/tavorin"), args);
    EXPECT_TRUE(p->waitForStarted(5000));
    started_.push_back(std::move(p));
    return started_.back().get();
  }
  // Looks at the lock from outside, so it tells that some process holds the directory, not which
  // one.
  bool app_runs() const {
    return core::LockFile::is_held(appdata_ / "tavorin" / core::APP_LOCK_FILE);
  }

  TempDirs dirs_;
  fs::path appdata_;
  std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(ProgramRuns, TwoStartedAtOnceLeaveOneRunning) {
  // Both are started before either is waited for, so either may win the claim.
  QProcess* a = start({});
  QProcess* b = start({});
  // One of the two hands its (empty) command line to the other and ends with status 0.
  ASSERT_TRUE(wait_until(
      [&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; },
      20s));
  // Which one lost is known only now. If both had ended, a is taken here and the later check that
  // b still runs fails.
  QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
  QProcess* running = ended == a ? b : a;
  EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(ended->exitCode(), 0);
  // Half a second in which the survivor would show that it ends too.
  wait_until([] { return false; }, 500ms);
  EXPECT_EQ(running->state(), QProcess::Running);
  EXPECT_TRUE(app_runs());

  // A later plain start goes the same way.
  QProcess* c = start({});
  ASSERT_TRUE(c->waitForFinished(20000));
  EXPECT_EQ(c->exitCode(), 0);
  EXPECT_EQ(running->state(), QProcess::Running);

  // When the holder is killed, the next start takes over.
  running->kill();
  running->waitForFinished(5000);
  EXPECT_FALSE(app_runs());
  QProcess* d = start({});
  ASSERT_TRUE(wait_until([&] { return app_runs(); }, 20s));
  EXPECT_EQ(d->state(), QProcess::Running);
}

TEST_F(ProgramRuns, CliRefusesChangesWhileTheAppRuns) {
  test::AppTestServer sync_server(dirs_.root() / "server-data");
  const std::string url = sync_server.url();
  std::ofstream(appdata_ / "tavorin" / "config.json", std::ios::trunc) << config_for(url).dump(2);
  QProcess* app = start({});
  ASSERT_TRUE(wait_until([&] { return app_runs(); }, 20s));
  const fs::path folder = dirs_.work() / "notes";
  fs::create_directories(folder);
  // Runs the command line program to its end on the same settings directory, so it meets the lock
  // held by the app. Returns the exit code and the error output.
  auto cli = [&](const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(appdata_.string()));
    env.insert("HOME", QString::fromStdString((dirs_.root() / "home").string()));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAVORIN_BINARY_DIR "/src/cli/tavorin-cli"), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
  };
  // Taken once the app holds the lock; compared byte for byte at the end to show that the refused
  // commands wrote nothing.
  const std::string before = [&] {
    std::ifstream in(appdata_ / "tavorin" / "config.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The project "x" was never added, yet the expected error is the one about the running app: the
  // refusal comes before the name matters.
  for (const QStringList& args : std::vector<QStringList>{
           {"add", QString::fromStdString(folder.string())}, {"sync"}, {"remove", "x"}}) {
    const auto [status, err] = cli(args);
    EXPECT_EQ(status, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(err.contains("l'app Tavorin e' in esecuzione")) << err.toStdString();
  }
  // Listing changes nothing, so it is allowed beside the running app.
  EXPECT_EQ(cli({"list"}).first, 0);
  std::ifstream in(appdata_ / "tavorin" / "config.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_EQ(app->state(), QProcess::Running);
}

TEST_F(ProgramRuns, SecondStartWithAddMakesTheFirstAddAndSync) {
  test::AppTestServer sync_server(dirs_.root() / "server-data");
  const std::string url = sync_server.url();
  std::ofstream(appdata_ / "tavorin" / "config.json", std::ios::trunc) << config_for(url).dump(2);
  const fs::path shop = dirs_.work() / "shop";
  fs::create_directories(shop / "src");
  std::ofstream(shop / "src" / "main.c") << "int main(void) { return 0; }\n";
  std::ofstream(shop / "README") << "shop\n";

  QProcess* first = start({});
  ASSERT_TRUE(wait_until([&] { return app_runs(); }, 20s));
  // From the file manager: a new process, started in another folder, with a relative path.
  QProcess* second = start({"--add", "shop"}, dirs_.work());
  // The second process only hands over its arguments and ends; the work is done by the first.
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);

  // The running instance added the folder, under its full path, and synced it to the server.
  core::Json projects;
  ASSERT_TRUE(wait_until(
      [&] {
        std::ifstream in(appdata_ / "tavorin" / "config.json");
        // A read that catches the file incomplete fails to parse. That counts as "not yet" and the
        // next poll reads it again.
        try {
          projects =
              core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}))["projects"];
        } catch (const std::exception&) {
          return false;
        }
        return projects.contains("shop");
      },
      20s));
  // The relative "shop" makes sense only in the second process's folder, so the full path shows
  // that it was resolved against that folder and not the first one's.
  EXPECT_EQ(projects["shop"]["path"], shop.string());
  // A separate client with its own settings folder asks the server directly, so the result does
  // not rest on what the app says about itself.
  core::Config client(core::SettingsFiles::in(dirs_.root() / "client"), config_for(url), nullptr);
  std::vector<core::ServerProject> listed;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto reply =
            core::api_call(client, "/projects", core::Json::object(), std::nullopt, 0, 5);
        // A failed call gives an empty list, which keeps the wait going instead of ending the
        // test.
        listed = reply ? core::server_projects_from(*reply) : std::vector<core::ServerProject>{};
        // The two files are src/main.c and README. Waiting for the full count avoids accepting a
        // sync that is only half done, and the empty check guards listed[0].
        return !listed.empty() && listed[0].project_files == 2;
      },
      30s));
  EXPECT_EQ(listed[0].name, "shop");
}

}  // namespace
}  // namespace tavorin::app
