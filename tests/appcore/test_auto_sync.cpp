// The auto-sync loop: the server watch against a real server that goes down and comes back,
// the sync part with take-if-free, and the pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../support/fast_pauses.h"
#include "app_test_server.h"
#include "appcore/auto_sync.h"
#include "appcore/sync_lock.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace tavorin::appcore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for;

// What the loop showed, in order: statuses, notifications and the pauses between passes.
class Observed {
 public:
  void add(std::string event) {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  int count(const std::string& prefix) const {
    auto all = events();
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

AutoSyncHooks observed_hooks(core::Config& cfg, Observed& seen) {
  AutoSyncHooks hooks;
  hooks.health_check = [&cfg] { return server_is_up(cfg); };
  hooks.sync_project = [&cfg](const std::string& name, const fs::path& folder) {
    return sync::sync_project(cfg, name, folder);
  };
  hooks.notify = [&seen](const std::string& title, const std::string& message, bool info) {
    seen.add(std::string(info ? "notify info " : "notify warning ") + title + ": " + message);
  };
  hooks.post_status = [&seen](std::function<std::string()> text) { seen.add("status " + text()); };
  // The loop's seconds become 10 ms, so a pass of sync_interval 1 follows quickly.
  hooks.sleep = [&seen](std::chrono::milliseconds d) {
    if (d == 1000ms) seen.add("pause");
    std::this_thread::sleep_for(d / 100);
  };
  return hooks;
}

TEST(AutoSync, ServerDownAndBackAgainstARealServer) {
  test::FastPauses pauses;
  test::TempDir tmp;
  // Claude Code's folder of this test alone: other tests look at the session's home.
  fs::create_directories(tmp / "home");
  setenv("HOME", (tmp / "home").c_str(), 1);
  const fs::path log_file = test::capture_log(tmp / "log");
  test::AppTestServer server(tmp / "server");
  core::Config cfg = test::make_config(tmp / "settings", server.url());
  const fs::path folder = tmp / "work" / "webshop";
  test::write_text(folder / "a.txt", "alpha");
  cfg.change([&](core::Json& d) {
    d["projects"]["webshop"] = {{"path", folder.string()}, {"last_sync", "2025-01-01 10:00"}};
    d["projects"]["gone"] = {{"path", (tmp / "missing").string()}};
    d["sync_interval"] = 1;
  });

  SyncLock lock;
  std::atomic<bool> running{true};
  Observed seen;
  bool online = true, notified = false;
  AutoSyncLoop loop(cfg, lock, running, online, notified, observed_hooks(cfg, seen));
  std::thread thread([&] { loop.run(); });

  // Server up at start: no watch line, no notification; the project is synced at once.
  const std::string first =
      "Auto-sync webshop: {'pushed_files': 1, 'pushed_claude': 0, 'pulled_files': 0, "
      "'pulled_claude': 0}";
  ASSERT_TRUE(wait_for([&] { return test::read_text(log_file).find(first) != std::string::npos; }))
      << test::read_text(log_file);
  ASSERT_TRUE(wait_for([&] { return seen.count("status Sync auto | ") == 1; }));
  EXPECT_EQ(seen.count("notify"), 0);
  EXPECT_EQ(count_lines(test::read_text(log_file), "Server went offline"), 0);
  // The missing folder is skipped without a word, and the loop stamps nothing.
  EXPECT_EQ(count_lines(test::read_text(log_file), "gone"), 0);
  EXPECT_EQ(cfg.snapshot()["projects"]["webshop"]["last_sync"], "2025-01-01 10:00");

  // Down: two client lines for /info, then the transition; one warning notification.
  server.stop();
  ASSERT_TRUE(wait_for([&] { return seen.count("status Server OFFLINE") == 1; }));
  test::write_text(folder / "b.txt", "beta, written while the server is down");
  // Several more offline passes: each adds its two client lines and nothing else.
  const int lines_at_offline =
      count_lines(test::read_text(log_file), "API error /info (attempt 1)");
  ASSERT_TRUE(wait_for([&] {
    return count_lines(test::read_text(log_file), "API error /info (attempt 1)") >=
           lines_at_offline + 2;
  }));
  {
    const std::string text = test::read_text(log_file);
    EXPECT_EQ(count_lines(text, "Server went offline"), 1);
    // Each offline pass makes two attempts (the last pass may be between them).
    const int first_attempts = count_lines(text, "API error /info (attempt 1)");
    const int second_attempts = count_lines(text, "API error /info (attempt 2)");
    EXPECT_TRUE(first_attempts == second_attempts || first_attempts == second_attempts + 1)
        << first_attempts << " / " << second_attempts;
    EXPECT_EQ(count_lines(text, "API error /info (attempt 3)"), 0);
    const auto attempt2 = text.find("API error /info (attempt 2)");
    ASSERT_NE(attempt2, std::string::npos);
    EXPECT_LT(attempt2, text.find("Server went offline"));
    EXPECT_EQ(count_lines(text, "API error /push"), 0) << "no sync while offline";
  }
  EXPECT_EQ(seen.count("notify warning Tavorin: Server non raggiungibile!\nLa sincronizzazione "
                       "e' sospesa."),
            1);
  EXPECT_EQ(seen.count("notify"), 1);
  EXPECT_FALSE(loop.server_online());

  // Back: info notification, "Server online", and the sync resumes in that same pass.
  server.start();
  const std::string second =
      "Auto-sync webshop: {'pushed_files': 1, 'pushed_claude': 0, 'pulled_files': 0, "
      "'pulled_claude': 0}";
  ASSERT_TRUE(wait_for([&] { return count_lines(test::read_text(log_file), second) == 2; }))
      << test::read_text(log_file);
  // A second offline period gets its own notification.
  server.stop();
  ASSERT_TRUE(wait_for([&] { return seen.count("status Server OFFLINE") == 2; }));
  running = false;
  thread.join();
  EXPECT_EQ(seen.count("notify warning "), 2);

  const std::string text = test::read_text(log_file);
  EXPECT_EQ(count_lines(text, "Server went offline"), 2);
  EXPECT_EQ(count_lines(text, "Server back online"), 1);
  EXPECT_LT(text.find("Server back online"), text.rfind(second));
  EXPECT_EQ(seen.count("notify info Tavorin: Server tornato online! Sync ripresa."), 1);
  EXPECT_EQ(seen.count("notify"), 3);
  const auto events = seen.events();
  const auto back = std::find(events.begin(), events.end(),
                              "notify info Tavorin: Server tornato online! Sync ripresa.");
  ASSERT_NE(back, events.end());
  ASSERT_LT(back + 2, events.end());
  EXPECT_EQ(*(back + 1), "status Server online");
  EXPECT_EQ((back + 2)->rfind("status Sync auto | ", 0), 0u) << "the sync of the same pass";
  EXPECT_FALSE(lock.syncing());
}

// A refused key is not an offline server: the pass says which project failed and why, once,
// without asking the server again for the other projects.
TEST(AutoSync, ARefusedKeyIsToldAsSuchNotAsOffline) {
  test::TempDir tmp;
  fs::create_directories(tmp / "home");
  setenv("HOME", (tmp / "home").c_str(), 1);
  const fs::path log_file = test::capture_log(tmp / "log");
  test::AppTestServer server(tmp / "server");
  core::Config cfg = test::make_config(tmp / "settings", server.url());
  for (const char* name : {"one", "two"}) {
    test::write_text(tmp / "work" / name / "a.txt", name);
    cfg.change([&](core::Json& d) {
      d["projects"][name] = {{"path", (tmp / "work" / name).string()}};
    });
  }
  cfg.change([](core::Json& d) { d["api_key"] = "not-the-key"; });
  SyncLock lock;
  std::atomic<bool> running{true};
  Observed seen;
  bool online = true, notified = false;
  AutoSyncLoop loop(cfg, lock, running, online, notified, observed_hooks(cfg, seen));
  loop.pass();
  EXPECT_TRUE(loop.server_online());
  EXPECT_EQ(seen.count("status Server OFFLINE"), 0);
  EXPECT_EQ(seen.count("notify"), 0);
  EXPECT_EQ(seen.count("status Errore sync auto 'one': chiave di accesso rifiutata dal server | "),
            1);
  EXPECT_EQ(seen.count("status Errore sync auto 'two'"), 0);
  const std::string text = test::read_text(log_file);
  // The first request of a sync is the listing: asked once, not again for the second project.
  EXPECT_EQ(count_lines(text, "API error /list"), 1) << text;
}

TEST(AutoSync, SyncPartTakesTheLockOnlyIfFreeAndGoesOnPastAnError) {
  test::TempDir tmp;
  const fs::path log_file = test::capture_log(tmp / "log");
  core::Config cfg = test::make_config(tmp / "settings", "http://127.0.0.1:9");
  for (const char* name : {"one", "two", "three"}) {
    fs::create_directories(tmp / name);
    cfg.change([&](core::Json& d) { d["projects"][name] = {{"path", (tmp / name).string()}}; });
  }
  cfg.change([&](core::Json& d) { d["projects"]["nowhere"] = {{"path", ""}}; });

  SyncLock lock;
  std::atomic<bool> running{true};
  Observed seen;
  std::vector<std::string> synced;
  bool up = true;
  AutoSyncHooks hooks = observed_hooks(cfg, seen);
  hooks.health_check = [&] { return up; };
  hooks.sync_project = [&](const std::string& name, const fs::path&) {
    synced.push_back(name);
    EXPECT_TRUE(lock.syncing()) << "the walk holds the sync lock";
    if (name == "two") throw std::runtime_error("disk on fire");
    return sync::SyncResult{};
  };
  bool online = true, notified = false;
  AutoSyncLoop loop(cfg, lock, running, online, notified, hooks);

  // Another job holds the lock: the check and its transitions still run, the sync does not.
  ASSERT_TRUE(lock.try_take());
  up = false;
  loop.pass();
  up = true;
  loop.pass();
  EXPECT_TRUE(synced.empty());
  EXPECT_EQ(seen.count("notify"), 2);
  lock.give();

  // Free: walks in order; a project's error is logged and told, and the next one follows;
  // nothing is logged for a project with no counts.
  loop.pass();
  EXPECT_EQ(synced, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(lock.syncing()) << "given back after the error";
  const std::string text = test::read_text(log_file);
  EXPECT_EQ(count_lines(text, "Auto-sync error: two: disk on fire"), 1);
  EXPECT_EQ(count_lines(text, "Auto-sync one"), 0);
  EXPECT_EQ(seen.count("status Sync auto | "), 0);
  EXPECT_EQ(seen.count("status Errore sync auto 'two': disk on fire | "), 1);

  // The cross-process lock file held (by tavorin-cli, say) counts as a running job too.
  synced.clear();
  {
    auto other = core::LockFile::try_acquire(cfg.files().dir / core::SYNC_LOCK_FILE);
    ASSERT_TRUE(other.has_value());
    loop.pass();
  }
  EXPECT_TRUE(synced.empty());
  EXPECT_FALSE(lock.syncing());

  // Offline: no sync at all.
  up = false;
  loop.pass();
  EXPECT_TRUE(synced.empty());
}

// Deletions a background sync held back wait for "Sync ora": the status says so at every pass,
// a notification once for each new number of them.
TEST(AutoSync, HeldBackDeletionsAreToldOnceUntilTheirNumberChanges) {
  test::TempDir tmp;
  core::Config cfg = test::make_config(tmp / "settings", "http://127.0.0.1:9");
  fs::create_directories(tmp / "shop");
  cfg.change([&](core::Json& d) { d["projects"]["shop"] = {{"path", (tmp / "shop").string()}}; });
  SyncLock lock;
  std::atomic<bool> running{true};
  Observed seen;
  std::int64_t held = 0;
  AutoSyncHooks hooks = observed_hooks(cfg, seen);
  hooks.health_check = [] { return true; };
  hooks.sync_project = [&](const std::string&, const fs::path&) {
    sync::SyncResult r;
    r.deletions_held = held;
    r.deletions_of = 100;
    return r;
  };
  bool online = true, notified = false;
  AutoSyncLoop loop(cfg, lock, running, online, notified, hooks);
  const std::string told =
      "notify warning Tavorin: 'shop': 80 eliminazioni trattenute, \"Sync ora\" chiede se "
      "eseguirle";
  const std::pair<std::int64_t, int> passes[] = {{80, 1}, {80, 1}, {81, 2}, {0, 2}, {80, 3}};
  for (const auto& [n, notices] : passes) {
    SCOPED_TRACE(n);
    held = n;
    loop.pass();
    EXPECT_EQ(seen.count("notify"), notices);
  }
  EXPECT_EQ(seen.count(told), 2);
  EXPECT_EQ(seen.count("status 'shop': 80 eliminazioni trattenute"), 3);
}

TEST(AutoSync, PauseReadsTheIntervalAfreshAndEndsWithinASecondOfQuitting) {
  test::TempDir tmp;
  core::Config cfg = test::make_config(tmp / "settings", "http://127.0.0.1:9");
  SyncLock lock;
  std::atomic<bool> running{true};
  int sleeps = 0;
  AutoSyncHooks hooks;
  hooks.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 1000ms);
    ++sleeps;
  };
  bool online = true, notified = false;
  AutoSyncLoop loop(cfg, lock, running, online, notified, hooks);

  struct Case {
    core::Json interval;  // null: absent
    int sleeps;
  };
  const Case cases[] = {{3, 3}, {0, 0}, {-5, 0}, {2.7, 2}, {core::Json(), 30}, {"ten", 30}};
  for (const Case& c : cases) {
    cfg.change([&](core::Json& d) {
      if (c.interval.is_null())
        d.erase("sync_interval");
      else
        d["sync_interval"] = c.interval;
    });
    sleeps = 0;
    EXPECT_TRUE(loop.pause());
    EXPECT_EQ(sleeps, c.sleeps) << c.interval.dump();
  }

  // Quitting during the pause: the next one-second step sees it.
  cfg.change([](core::Json& d) { d["sync_interval"] = 100; });
  sleeps = 0;
  hooks.sleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 2) running = false;
  };
  AutoSyncLoop quitting(cfg, lock, running, online, notified, hooks);
  EXPECT_FALSE(quitting.pause());
  EXPECT_EQ(sleeps, 2);

  // A whole number past the signed range is a long pause too, not none.
  cfg.change([](core::Json& d) { d["sync_interval"] = std::uint64_t{18446744073709551615u}; });
  running = true;
  sleeps = 0;
  EXPECT_FALSE(quitting.pause());
  EXPECT_EQ(sleeps, 2);
}

}  // namespace
}  // namespace tavorin::appcore
