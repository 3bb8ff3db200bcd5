// The app's process around its front end: the claim's outcomes, a failed start-up, and waiting
// for a sync job of tavorin-cli before the settings are read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "appcore/app_process.h"
#include "core/lock_file.h"
#include "core/platform.h"
#include "core_fixture.h"
#include "recording_front_end.h"
#include "update/update.h"

namespace tavorin::appcore {
namespace {

using namespace test;

// Points the settings directory of this process at the test's folder.
class ScopedAppData {
 public:
  explicit ScopedAppData(const fs::path& dir) {
    if (const char* old = std::getenv("APPDATA")) old_ = old;
    ::setenv("APPDATA", dir.c_str(), 1);
  }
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

// Hooks that record what the process asked for, with a real App over a recording front end.
struct RecordedProcess {
  InstanceClaim claim = InstanceClaim::claimed;
  bool start_fails = false;
  std::vector<std::string> calls;
  std::vector<std::string> boxes;
  std::vector<std::string> forwarded_args;
  std::shared_ptr<RecordingFrontEnd> front = std::make_shared<RecordingFrontEnd>();
  std::unique_ptr<App> app;

  ProcessHooks hooks() {
    ProcessHooks h;
    h.error_box = [this](const std::string& title, const std::string& text) {
      boxes.push_back(title + ": " + text);
    };
    h.claim = [this](const fs::path&, const std::vector<std::string>& args) {
      calls.push_back("claim");
      forwarded_args = args;
      return claim;
    };
    h.create = [this](AppOptions options) {
      calls.push_back("create");
      app = std::make_unique<App>(std::move(options), front);
    };
    h.start = [this] {
      calls.push_back("start");
      if (start_fails) throw std::runtime_error("cannot write config.json");
    };
    h.run = [this] {
      calls.push_back("run");
      return 7;
    };
    return h;
  }
};

TEST(AppProcess, TheClaimDecidesWhetherTheAppRuns) {
  TempDirs dirs;
  ScopedAppData appdata(dirs.root());
  struct Case {
    InstanceClaim claim;
    bool start_fails;
    int status;
    std::vector<std::string> calls;
    std::string box;  // "" for none
  };
  const Case cases[] = {
      {InstanceClaim::claimed, false, 7, {"claim", "create", "start", "run"}, ""},
      {InstanceClaim::forwarded, false, 0, {"claim"}, ""},
      {InstanceClaim::no_answer,
       false,
       1,
       {"claim"},
       "Tavorin - Errore: Tavorin e' gia in esecuzione ma non risponde."},
      {InstanceClaim::claimed,
       true,
       1,
       {"claim", "create", "start"},
       "Tavorin - Errore: Avvio non riuscito.\n\ncannot write config.json"},
  };
  for (const Case& c : cases) {
    RecordedProcess p;
    p.claim = c.claim;
    p.start_fails = c.start_fails;
    EXPECT_EQ(run_app_process({"--add", "rel"}, p.hooks()), c.status);
    EXPECT_EQ(p.calls, c.calls);
    EXPECT_EQ(p.boxes,
              c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    // A later start hands over a folder that does not depend on its working folder.
    ASSERT_EQ(p.forwarded_args.size(), 2u);
    EXPECT_TRUE(fs::path(p.forwarded_args[1]).is_absolute());
  }
  EXPECT_NE(dirs.log_text_of(dirs.root() / "tavorin" / "app.log")
                .find("Startup error: cannot write config.json"),
            std::string::npos);
}

TEST(AppProcess, SettingsAreReadOnlyAfterASyncJobOfAnotherProcess) {
  TempDirs dirs;
  ScopedAppData appdata(dirs.root());
  const fs::path settings = dirs.root() / "tavorin";
  fs::create_directories(settings);
  std::optional<core::LockFile> cli_job =
      core::LockFile::try_acquire(settings / core::SYNC_LOCK_FILE);
  ASSERT_TRUE(cli_job);

  RecordedProcess p;
  std::atomic<bool> done{false};
  std::thread process([&] {
    run_app_process({}, p.hooks());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the app went ahead while the cli job held the sync lock";
  cli_job.reset();
  process.join();
  EXPECT_EQ(p.calls, (std::vector<std::string>{"claim", "create", "start", "run"}));
  EXPECT_NE(dirs.log_text_of(settings / "app.log")
                .find("Waiting for the sync job of another process to end"),
            std::string::npos);
}

// The version an update started waits for the one it replaces to let go of the folder, rather
// than handing its command line to a process that is ending; the update's mark is not passed on.
TEST(AppProcess, AVersionStartedByAnUpdateWaitsForTheOneItReplaces) {
  TempDirs dirs;
  ScopedAppData appdata(dirs.root());
  const fs::path settings = dirs.root() / "tavorin";
  fs::create_directories(settings);
  std::optional<core::LockFile> old_version =
      core::LockFile::try_acquire(settings / core::APP_LOCK_FILE);
  ASSERT_TRUE(old_version);

  RecordedProcess p;
  std::atomic<bool> claimed{false};
  ProcessHooks hooks = p.hooks();
  hooks.claim = [&, claim = hooks.claim](const fs::path& dir,
                                         const std::vector<std::string>& args) {
    claimed = true;
    return claim(dir, args);
  };
  std::thread process([&] { run_app_process({update::AFTER_UPDATE_ARG, "--minimized"}, hooks); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(claimed) << "the new version claimed the folder while the old one held it";
  old_version.reset();
  process.join();
  EXPECT_EQ(p.calls, (std::vector<std::string>{"claim", "create", "start", "run"}));
  EXPECT_EQ(p.forwarded_args, std::vector<std::string>{"--minimized"});
}

}  // namespace
}  // namespace tavorin::appcore
