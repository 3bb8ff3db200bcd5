// The running sync job's progress: its figures against the plan since the job began, and the
// app showing it through a recording front end while a sync moves data, hidden before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "appcore/app.h"
#include "appcore/progress_watch.h"
#include "core_fixture.h"
#include "held_push_server.h"
#include "recording_front_end.h"

namespace tavorin::appcore {
namespace {

using namespace test;

TEST(SyncProgress, CountsFromTheJobsStartAgainstItsPlan) {
  // {files moved, bytes moved, files planned, bytes planned} of the process before the job.
  const sync::ProgressMark before{7, 7000, 9, 9000};
  auto after = [&](std::int64_t files, std::int64_t bytes, std::int64_t files_planned,
                   std::int64_t bytes_planned) {
    return sync::ProgressMark{before.files_moved + files, before.bytes_moved + bytes,
                              before.files_planned + files_planned,
                              before.bytes_planned + bytes_planned};
  };
  struct Case {
    const char* what;
    sync::ProgressMark now;
    std::optional<SyncProgress> shown;
  };
  const Case cases[] = {
      {"scanning, nothing planned yet", after(0, 0, 0, 0), std::nullopt},
      {"by bytes", after(3, 1048576, 10, 4194304),
       SyncProgress{3, 10, 1048576, 4194304, 25, "3/10 file, 1.0 MB di 4.0 MB"}},
      {"empty files: by count", after(1, 0, 4, 0),
       SyncProgress{1, 4, 0, 0, 25, "1/4 file, 0 B di 0 B"}},
      {"entries found equal count too: held at the plan", after(12, 5000000, 10, 4194304),
       SyncProgress{10, 10, 4194304, 4194304, 100, "10/10 file, 4.0 MB di 4.0 MB"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_progress(before, c.now), c.shown) << c.what;
}

TEST(ProgressWatch, ASyncThatMovesDataShowsItsProgressAndEndsHidden) {
  TempDirs dirs;
  fs::create_directories(dirs.root() / "home");
  setenv("HOME", (dirs.root() / "home").c_str(), 1);
  HeldPushServer server;
  // 51 files of 1 KiB: a first push of 50, then the held one.
  const fs::path folder = dirs.work() / "alpha";
  fs::create_directories(folder);
  for (int i = 0; i < 51; ++i)
    std::ofstream(folder / ("f" + std::to_string(100 + i) + ".txt"), std::ios::binary)
        << std::string(1024, 'a' + i % 26);
  dirs.write_config(config_for(server.url(), {{"alpha", {{"path", folder.string()}}}}));
  std::ofstream(dirs.settings() / ".installed") << "1";
  auto front = std::make_shared<RecordingFrontEnd>();
  App app(AppOptions{core::SettingsFiles::in(dirs.settings()), core::Deployment{}, nullptr, {}},
          front);
  // The app's threads stop, and their posts are dropped, on every way out of the test.
  struct Stop {
    App& app;
    RecordingFrontEnd& front;
    ~Stop() {
      app.shared()->running = false;
      front.close();
    }
  } stop{app, *front};
  app.start([] {});
  ASSERT_TRUE(front->pump_until([&] { return !front->summaries.empty(); }));
  EXPECT_TRUE(front->progresses.empty()) << "no bar while no job runs";

  // An earlier job of this process left its counts behind: they are never reset.
  sync::transfer_progress().files_planned += 5;
  sync::transfer_progress().bytes_planned += 5000;
  sync::transfer_progress().files_sent += 3;
  sync::transfer_progress().bytes_sent += 3000;
  app.sync_now();
  ASSERT_TRUE(front->pump_until([&] { return front->progress && front->progress->files_done > 0; }))
      << front->joined();
  EXPECT_EQ(*front->progress,
            (SyncProgress{50, 51, 51200, 52224, 98, "50/51 file, 50 KB di 51 KB"}));
  // The plan was whole from the first value on.
  for (const auto& shown : front->progresses) {
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->files_planned, 51);
  }

  server.release();
  ASSERT_TRUE(front->pump_until([&] {
    return front->saw_prefix("Sync completato: 51 file") && !app.syncing() && !front->progress;
  })) << front->joined();
  EXPECT_FALSE(front->progresses.back().has_value());
}

}  // namespace
}  // namespace tavorin::appcore
