// The live sync loop against a real server, two simulated PCs in one process: a burst is
// settled into one sync, an edit reaches the other PC through the server's counter, a server
// restart in the middle loses nothing, a watcher that fails falls back to the interval scan
// (said once), a change the watcher missed is caught by the safety-net scan, and a paused PC
// sends and writes nothing until it resumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "../support/fast_pauses.h"
#include "app_test_server.h"
#include "appcore/live_sync.h"
#include "appcore/texts.h"
#include "claude/session_dir.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace tavorin::appcore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for;

// A watcher that refuses every tree, as on a file system that does not report changes.
class RefusingWatch final : public sync::ChangeWatch {
 public:
  bool watch(const std::string&, const fs::path&, std::shared_ptr<const sync::IgnoreRules>,
             std::string& why) override {
    why = "file system without notification";
    return false;
  }
  void unwatch(const std::string&) override {}
  void wait(std::chrono::milliseconds timeout, std::vector<sync::WatchEvent>&) override {
    std::unique_lock lock(lock_);
    woken_.wait_for(lock, timeout, [&] { return interrupted_; });
    interrupted_ = false;
  }
  void interrupt() override {
    std::lock_guard guard(lock_);
    interrupted_ = true;
    woken_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  bool interrupted_ = false;
};

// The system's watcher with every event lost on the way, as when a change slips by unseen.
class DeafWatch final : public sync::ChangeWatch {
 public:
  bool watch(const std::string& key, const fs::path& root,
             std::shared_ptr<const sync::IgnoreRules> rules, std::string& why) override {
    return real_->watch(key, root, std::move(rules), why);
  }
  void unwatch(const std::string& key) override { real_->unwatch(key); }
  void wait(std::chrono::milliseconds timeout, std::vector<sync::WatchEvent>& out) override {
    std::vector<sync::WatchEvent> dropped;
    real_->wait(timeout, dropped);
    (void)out;
  }
  void interrupt() override { real_->interrupt(); }

 private:
  std::unique_ptr<sync::ChangeWatch> real_ = sync::ChangeWatch::make();
};

// One PC running the loop on a thread of its own, with what it synced and said.
class LivePc {
 public:
  LivePc(const fs::path& root, const std::string& url, const std::string& name,
         const fs::path& folder, LiveSyncTimes times,
         std::function<std::unique_ptr<sync::ChangeWatch>()> make_watch = nullptr)
      : cfg_(test::make_config(root / name, url, name)), folder_(folder) {
    fs::create_directories(folder);
    cfg_.change([&](core::Json& d) { d["projects"]["web"] = {{"path", folder.string()}}; });
    LiveSyncHooks hooks;
    hooks.sync = [this](const ProjectFolder& p, SyncCause cause) {
      try {
        sync::SyncResult r = sync::sync_project(cfg_, p.name, p.folder);
        record(cause, r.pushed_files + r.pulled_files);
        return true;
      } catch (const std::exception&) {
        record(cause, -1);
        return false;
      }
    };
    hooks.say = [this](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
    };
    if (make_watch) hooks.make_watch = std::move(make_watch);
    loop_ = std::make_unique<LiveSync>(cfg_, std::vector<ProjectFolder>{{"web", folder}}, times,
                                       std::move(hooks));
    thread_ = std::jthread([this](std::stop_token stop) { loop_->run(stop); });
  }
  ~LivePc() {
    thread_.request_stop();
    thread_.join();
  }

  // Syncs by cause: how many, and how many of them moved files (-1: failed).
  int syncs(SyncCause cause, bool moving = false) const {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(synced_.begin(), synced_.end(), [&](const auto& s) {
      return s.first == cause && (!moving || s.second > 0);
    }));
  }
  int lines_with(const std::string& text) const {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string dump() const {
    std::lock_guard guard(lock_);
    std::string out;
    for (const auto& [c, n] : synced_)
      out += std::to_string(static_cast<int>(c)) + ":" + std::to_string(n) + " ";
    for (const auto& l : lines_) out += "\n" + l;
    return out;
  }
  void set_paused(bool paused) { loop_->set_paused(paused); }
  std::string holds(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(folder_ / rel, ec) ? test::read_text(folder_ / rel) : "";
  }

 private:
  void record(SyncCause cause, std::int64_t moved) {
    std::lock_guard guard(lock_);
    synced_.emplace_back(cause, moved);
  }

  core::Config cfg_;
  fs::path folder_;
  mutable std::mutex lock_;
  std::vector<std::pair<SyncCause, std::int64_t>> synced_;
  std::vector<std::string> lines_;
  std::unique_ptr<LiveSync> loop_;
  std::jthread thread_;
};

class LiveSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "home");
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    test::capture_log(tmp_ / "log");
    server_ = std::make_unique<test::AppTestServer>(tmp_ / "server");
  }
  // Only the kernel and the server's counter can start a sync in these tests, unless a test
  // says otherwise.
  static LiveSyncTimes times() {
    LiveSyncTimes t;
    t.interval = 1h;
    t.safety = 1h;
    t.wait = 5s;
    t.retry = 100ms;
    return t;
  }

  // A sync meeting a server that is away fails after its request's retries: their pauses are
  // not what these tests look at.
  test::FastPauses pauses_;
  test::TempDir tmp_;
  std::unique_ptr<test::AppTestServer> server_;
};

TEST_F(LiveSyncTest, ABurstIsOneSyncAndReachesTheOtherPcAlsoAcrossAServerRestart) {
  // The sync that failed while the server was away is tried again when a long poll answers,
  // which on the restarted server is at the end of its wait: a short wait keeps that short.
  LiveSyncTimes t = times();
  t.wait = 1s;
  LivePc one(tmp_.path(), server_->url(), "PC-ONE", tmp_ / "one" / "web", t);
  LivePc two(tmp_.path(), server_->url(), "PC-TWO", tmp_ / "two" / "web", t);
  ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::start) && two.syncs(SyncCause::start); }));

  // Ten writes 50 ms apart settle into one sync that pushes them.
  for (int i = 0; i < 10; ++i) {
    test::write_text(tmp_ / "one" / "web" / "notes.md", "version " + std::to_string(i));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(wait_for([&] {
    return two.holds("notes.md") == "version 9" && two.syncs(SyncCause::server, true);
  })) << two.holds("notes.md")
      << one.dump() << "\n--\n"
      << two.dump();
  EXPECT_EQ(one.syncs(SyncCause::local, true), 1);
  EXPECT_GE(two.syncs(SyncCause::server, true), 1) << one.dump() << "\n--\n" << two.dump();

  // The server goes away in the middle: an edit made meanwhile fails to go, and is sent once
  // the server is back; the other PC's long poll finds the counter moved on the restarted
  // server (it lives in the database) and pulls it.
  server_->stop();
  test::write_text(tmp_ / "one" / "web" / "during.txt", "written while the server was down");
  ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::local) >= 2; }));
  std::this_thread::sleep_for(300ms);
  server_->start();
  ASSERT_TRUE(wait_for([&] { return two.holds("during.txt") != ""; }));
  EXPECT_EQ(two.holds("during.txt"), "written while the server was down");
  EXPECT_GE(one.lines_with("Server OFFLINE"), 1);
  EXPECT_GE(one.lines_with("Server online"), 1);
  EXPECT_EQ(two.syncs(SyncCause::interval) + two.syncs(SyncCause::safety), 0);
}

TEST_F(LiveSyncTest, AWatcherThatFailsFallsBackToTheIntervalScanSaidOnce) {
  LiveSyncTimes t = times();
  t.interval = 300ms;
  LivePc one(tmp_.path(), server_->url(), "PC-ONE", tmp_ / "one" / "web", t,
             [] { return std::make_unique<RefusingWatch>(); });
  test::write_text(tmp_ / "one" / "web" / "a.txt", "alpha");
  ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::interval) >= 4; }));
  EXPECT_GE(one.syncs(SyncCause::start, true) + one.syncs(SyncCause::interval, true), 1);
  EXPECT_EQ(one.lines_with("modifiche non seguite"), 1);
}

TEST_F(LiveSyncTest, AChangeTheWatcherMissedIsCaughtByTheSafetyNetScan) {
  LiveSyncTimes t = times();
  t.safety = 1500ms;
  // Its session-data folder is there from the start: only the scan can see the change.
  fs::create_directories(tmp_ / "one" / "web");
  fs::create_directories(claude::find_claude_dir(tmp_ / "one" / "web").first);
  LivePc one(tmp_.path(), server_->url(), "PC-ONE", tmp_ / "one" / "web", t,
             [] { return std::make_unique<DeafWatch>(); });
  LivePc two(tmp_.path(), server_->url(), "PC-TWO", tmp_ / "two" / "web", times());
  ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::start) && two.syncs(SyncCause::start); }));
  test::write_text(tmp_ / "one" / "web" / "missed.txt", "never announced");
  ASSERT_TRUE(
      wait_for([&] { return two.holds("missed.txt") != "" && one.syncs(SyncCause::safety); }));
  EXPECT_EQ(one.syncs(SyncCause::local), 0);
  EXPECT_EQ(one.syncs(SyncCause::safety, true), 1) << one.dump() << "\n--\n" << two.dump();
}

// Paused, a PC neither takes what the server has nor sends what changed here; it says once
// which projects wait, and on resuming syncs them at once.
TEST_F(LiveSyncTest, APausedPcSendsAndWritesNothingUntilItResumes) {
  LivePc one(tmp_.path(), server_->url(), "PC-ONE", tmp_ / "one" / "web", times());
  LivePc two(tmp_.path(), server_->url(), "PC-TWO", tmp_ / "two" / "web", times());
  ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::start) && two.syncs(SyncCause::start); }));

  two.set_paused(true);
  ASSERT_TRUE(wait_for([&] { return two.lines_with("In pausa") == 1; })) << two.dump();
  for (const char* text : {"first", "second"}) {
    test::write_text(tmp_ / "one" / "web" / "a.txt", text);
    ASSERT_TRUE(wait_for([&] { return one.syncs(SyncCause::local, true) >= 1; })) << one.dump();
    std::this_thread::sleep_for(700ms);
  }
  ASSERT_TRUE(wait_for([&] { return two.lines_with("modifiche in attesa") == 1; })) << two.dump();
  EXPECT_EQ(two.holds("a.txt"), "");

  // Paused here too: the edit stays on this PC.
  one.set_paused(true);
  ASSERT_TRUE(wait_for([&] { return one.lines_with("In pausa") == 1; }));
  const int pushed = one.syncs(SyncCause::local);
  test::write_text(tmp_ / "one" / "web" / "b.txt", "kept here while paused");
  ASSERT_TRUE(wait_for([&] { return one.lines_with("modifiche in attesa") == 1; })) << one.dump();
  EXPECT_EQ(one.syncs(SyncCause::local), pushed);

  two.set_paused(false);
  ASSERT_TRUE(wait_for([&] { return two.holds("a.txt") == "second"; })) << two.dump();
  EXPECT_EQ(two.lines_with("Ripreso"), 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(two.holds("b.txt"), "");

  one.set_paused(false);
  ASSERT_TRUE(wait_for([&] { return two.holds("b.txt") == "kept here while paused"; }))
      << one.dump() << "\n--\n"
      << two.dump();
}

// The loop's interval never spins (under a second) nor sleeps past a day, whatever is stored.
TEST(LiveInterval, AnOddStoredIntervalStaysWithinASecondAndADay) {
  const std::pair<core::Json, long long> cases[] = {{core::Json::value_t::discarded, 30},
                                                    {nullptr, 30},
                                                    {"45", 30},
                                                    {true, 30},
                                                    {45, 45},
                                                    {2.7, 2},
                                                    {0, 1},
                                                    {-5, 1},
                                                    {0.4, 1},
                                                    {86401, 86400},
                                                    {std::uint64_t{18446744073709551615u}, 86400},
                                                    {-1e300, 1}};
  for (const auto& [stored, seconds] : cases) {
    SCOPED_TRACE(stored.is_discarded() ? "absent" : stored.dump());
    core::Json d = core::Json::object();
    if (!stored.is_discarded()) d["sync_interval"] = stored;
    const core::Config cfg(core::SettingsFiles::in("unused"), d, nullptr);
    EXPECT_EQ(live_interval(cfg), std::chrono::seconds(seconds));
  }
}

// A pause that comes while a pass syncs its projects holds what the pass had still to sync: it
// goes with the resumption, not behind the pause's back.
TEST_F(LiveSyncTest, APauseDuringAPassHoldsWhatThePassHadStillToSync) {
  core::Config cfg = test::make_config(tmp_ / "pc", server_->url(), "PC-ONE");
  const fs::path fa = tmp_ / "pc" / "a", fb = tmp_ / "pc" / "b";
  fs::create_directories(fa);
  fs::create_directories(fb);
  std::mutex lock;
  std::vector<std::string> synced, lines;
  LiveSync* running = nullptr;
  LiveSyncHooks hooks;
  hooks.sync = [&](const ProjectFolder& p, SyncCause) {
    {
      std::lock_guard guard(lock);
      synced.push_back(p.name);
    }
    if (p.name == "a") running->set_paused(true);  // the user pauses while "a" syncs
    return true;
  };
  hooks.say = [&](const std::string& line) {
    std::lock_guard guard(lock);
    lines.push_back(line);
  };
  LiveSync loop(cfg, {{"a", fa}, {"b", fb}}, times(), std::move(hooks));
  running = &loop;
  auto seen = [&] {
    std::lock_guard guard(lock);
    return synced;
  };
  auto said = [&](const std::string& text) {
    std::lock_guard guard(lock);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  std::jthread thread([&](std::stop_token stop) { loop.run(stop); });
  ASSERT_TRUE(wait_for([&] { return said(text::live_held("b")); }));
  EXPECT_EQ(seen(), std::vector<std::string>{"a"});
  loop.set_paused(false);
  ASSERT_TRUE(wait_for([&] { return seen().size() == 2; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"a", "b"}));
  thread.request_stop();
}

}  // namespace
}  // namespace tavorin::appcore
