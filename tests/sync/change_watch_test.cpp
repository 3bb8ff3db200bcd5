// The kernel's change notification for folder trees, on a real folder: what is reported, with
// which relative path, what is not entered, when a tree is lost; and the settling of bursts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "sync/change_settler.h"
#include "sync/change_watch.h"
#include "sync_fixture.h"

namespace tavorin::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the watcher reports within `limit`, waiting until `done` holds for it.
template <class F>
std::vector<WatchEvent> collect(ChangeWatch& watch, F&& done,
                                std::chrono::milliseconds limit = 5s) {
  std::vector<WatchEvent> all;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done(all) && std::chrono::steady_clock::now() < end) watch.wait(100ms, all);
  return all;
}

std::string listed(const std::vector<WatchEvent>& events) {
  std::string out;
  for (const WatchEvent& e : events)
    out += e.key + ":" + e.rel + (e.lost ? " lost " + e.why : "") + "\n";
  return out;
}

#ifdef _WIN32
constexpr bool WINE_MISSES_REWRITES = true;
#else
constexpr bool WINE_MISSES_REWRITES = false;
#endif

bool has(const std::vector<WatchEvent>& events, const std::string& key, const std::string& rel) {
  return std::any_of(events.begin(), events.end(),
                     [&](const WatchEvent& e) { return !e.lost && e.key == key && e.rel == rel; });
}

TEST(ChangeWatch, ReportsChangesAnywhereInTheTreeWithTheirPathAndKey) {
  test::TempDir tmp;
  test::write_text(tmp / "p" / "src" / "old.txt", "old");
  test::write_text(tmp / "sessions" / "s.jsonl", "{}\n");
  fs::create_directories(tmp / "p" / "node_modules" / "lib");
  auto watch = ChangeWatch::make();
  std::string why;
  ASSERT_TRUE(watch->watch("p", tmp / "p", nullptr, why)) << why;
  ASSERT_TRUE(watch->watch("p", tmp / "sessions", nullptr, why)) << why;

  test::write_text(tmp / "p" / "src" / "old.txt", "new");
  test::write_text(tmp / "sessions" / "s.jsonl", "{}\n{}\n");
  // A folder made after the watch began, and a file in it at once.
  test::write_text(tmp / "p" / "fresh" / "deep" / "f.txt", "x");
  auto events = collect(*watch, [](const auto& all) {
    return (has(all, "p", "src/old.txt") || WINE_MISSES_REWRITES) && has(all, "p", "s.jsonl") &&
           has(all, "p", "fresh/deep/f.txt");
  });
#ifndef _WIN32
  // Wine reports no rewrite of a file that already was in a folder below the root (Windows
  // itself does); the safety-net scan covers a watcher that misses one.
  EXPECT_TRUE(has(events, "p", "src/old.txt")) << listed(events);
#endif
  EXPECT_TRUE(has(events, "p", "s.jsonl")) << listed(events);
  EXPECT_TRUE(has(events, "p", "fresh/deep/f.txt"));
  EXPECT_FALSE(std::any_of(events.begin(), events.end(),
                           [](const WatchEvent& e) { return e.key != "p" || e.lost; }));

#ifndef _WIN32
  // A directory never synced is never entered: watching it would only spend the watch limit.
  test::write_text(tmp / "p" / "node_modules" / "lib" / "x.js", "x");
  events = collect(
      *watch, [](const auto&) { return false; }, 500ms);
  EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const WatchEvent& e) {
    return e.rel.find("node_modules/lib") != std::string::npos;
  }));
#endif

  // Once unwatched, nothing more; an interrupted wait returns at once.
  watch->unwatch("p");
  test::write_text(tmp / "p" / "src" / "old.txt", "newer");
  events = collect(
      *watch, [](const auto&) { return false; }, 300ms);
  EXPECT_TRUE(events.empty());
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    watch->interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<WatchEvent> none;
  watch->wait(10s, none);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  later.join();
}

TEST(ChangeWatch, ARootThatCannotBeWatchedOrGoesAwayIsSaid) {
  test::TempDir tmp;
  auto watch = ChangeWatch::make();
  std::string why;
  EXPECT_FALSE(watch->watch("p", tmp / "missing", nullptr, why));
  EXPECT_FALSE(why.empty());
  test::write_text(tmp / "file", "x");
  why.clear();
  EXPECT_FALSE(watch->watch("p", tmp / "file", nullptr, why));
  EXPECT_FALSE(why.empty());

#ifndef _WIN32
  // Under Wine the removal of a watched folder never ends the read; on Windows it does.
  fs::create_directories(tmp / "p" / "d");
  ASSERT_TRUE(watch->watch("p", tmp / "p", nullptr, why)) << why;
  fs::remove_all(tmp / "p");
  auto events = collect(*watch, [](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const WatchEvent& e) { return e.lost; });
  });
  auto lost =
      std::find_if(events.begin(), events.end(), [](const WatchEvent& e) { return e.lost; });
  ASSERT_NE(lost, events.end()) << listed(events);
  EXPECT_EQ(lost->key, "p");
  EXPECT_FALSE(lost->why.empty());
#endif
}

// The watch leaves out what the project's rules leave out, as the scan does: a folder its
// .tavorinignore names is not reported (nor entered where the system lets us choose), a pattern
// brings back what the fixed lists leave out, and the rule file itself is always reported.
TEST(ChangeWatch, LeavesOutWhatTheProjectsRulesLeaveOut) {
  test::TempDir tmp;
  const fs::path p = tmp / "p";
  test::write_text(p / ".tavorinignore", "target/\n*.log\n!keep.log\n!build/\n");
  fs::create_directories(p / "target" / "debug");
  // The other folders come after the watch began: Wine reports nothing of a folder below the
  // root that was there before (Windows does).
  auto watch = ChangeWatch::make();
  std::string why;
  ASSERT_TRUE(watch->watch("p", p, std::make_shared<const IgnoreRules>(p, false), why)) << why;

  struct Case {
    fs::path file;
    std::string rel;
    bool reported;
  };
  const Case cases[] = {
      {p / "target" / "debug" / "app", "target/debug/app", false},  // a left-out folder
      {p / "target" / "new" / "x.o", "target/new/x.o", false},      // made inside one
      {p / "run.log", "run.log", false},                            // a pattern for files
      {p / "node_modules" / "m.js", "node_modules/m.js", false},    // the fixed lists
      {p / "keep.log", "keep.log", true},                           // brought back by "!"
      {p / "build" / "out.txt", "build/out.txt", true},             // "!" over the fixed lists
      {p / "src" / "main.rs", "src/main.rs", true},
  };
  for (const Case& c : cases) test::write_text(c.file, "x");
  test::write_text(p / ".tavorinignore", "target/\n*.log\n!keep.log\n!build/\nnotes/\n");
  auto events = collect(*watch, [&](const auto& all) {
    return has(all, "p", "keep.log") && has(all, "p", "build/out.txt") &&
           has(all, "p", "src/main.rs") && has(all, "p", ".tavorinignore");
  });
  // What is left out may only have come before what is kept: a little longer for those.
  std::vector<WatchEvent> more = collect(
      *watch, [](const auto&) { return false; }, 300ms);
  events.insert(events.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    EXPECT_EQ(has(events, "p", c.rel), c.reported) << c.rel << "\n" << listed(events);
  }
  EXPECT_TRUE(has(events, "p", ".tavorinignore")) << listed(events);
  EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const WatchEvent& e) {
    return e.rel.rfind("target/", 0) == 0 || e.rel.rfind("node_modules/", 0) == 0;
  })) << listed(events);
}

TEST(ChangeSettler, ABurstIsDueAfterAQuietSpellOrAtTheLongestWait) {
  using Clock = ChangeSettler::Clock;
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    std::vector<int> changes_ms;  // when the changes of one key came
    int due_ms;                   // when it is due
  };
  const Case cases[] = {
      {"one change", {0}, 300},
      {"a short burst", {0, 100, 250}, 550},
      {"changes that never pause",
       {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 1990},
       2000},
  };
  for (const Case& c : cases) {
    ChangeSettler settler(300ms, 2000ms);
    for (int ms : c.changes_ms) settler.note("p", t0 + std::chrono::milliseconds(ms));
    ASSERT_TRUE(settler.next_due()) << c.name;
    EXPECT_EQ(*settler.next_due(), t0 + std::chrono::milliseconds(c.due_ms)) << c.name;
    EXPECT_TRUE(settler.take_due(t0 + std::chrono::milliseconds(c.due_ms - 1)).empty()) << c.name;
    EXPECT_EQ(settler.take_due(t0 + std::chrono::milliseconds(c.due_ms)),
              std::vector<std::string>{"p"})
        << c.name;
    EXPECT_FALSE(settler.pending("p")) << c.name;
    EXPECT_FALSE(settler.next_due()) << c.name;
  }
  // Keys settle apart: one still changing does not hold back another.
  ChangeSettler settler(300ms, 2000ms);
  settler.note("a", t0);
  settler.note("b", t0 + 200ms);
  EXPECT_EQ(settler.take_due(t0 + 300ms), std::vector<std::string>{"a"});
  EXPECT_TRUE(settler.pending("b"));
}

}  // namespace
}  // namespace tavorin::sync
