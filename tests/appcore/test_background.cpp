// The owner of the app's background work: its stop reaches every worker's waits and pauses, a
// worker that does not end within the bound is left to end safely, and ended workers do not
// gather.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "../support/fast_pauses.h"
#include "appcore/background.h"
#include "core/pause.h"

namespace tavorin::appcore {
namespace {

using namespace std::chrono_literals;

// Each of the waits a worker may sit in ends at the stop, so stop() leaves no worker behind even
// with a bound far shorter than the waits; and each tells that it was cut short.
TEST(Background, StopEndsEveryKindOfWaitAndTellsItWasCutShort) {
  std::atomic<int> cut_short{0};
  std::atomic<int> started{0};
  {
    Background background(20s);
    background.start([&](std::stop_token stop) {
      ++started;
      if (!core::wait_for(stop, 1h)) ++cut_short;
    });
    background.start([&](std::stop_token) {
      ++started;
      if (!core::pause_for(1h)) ++cut_short;  // the worker's own stop, without naming it
    });
    background.start([&](std::stop_token) {
      ++started;
      std::stop_source other;
      if (!core::pause_for(1h, other.get_token())) ++cut_short;  // either stop ends it
    });
    while (started < 3) std::this_thread::yield();
    EXPECT_EQ(background.running(), 3u);
    EXPECT_EQ(background.stop(), 0u);
    EXPECT_EQ(background.running(), 0u);
    EXPECT_EQ(cut_short, 3);
  }
  // A stop asked before the wait begins is no wait at all; a wait nothing stops is waited out.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(core::wait_for(stopped.get_token(), 1h));
  EXPECT_FALSE(core::pause_for(1h, stopped.get_token()));
  EXPECT_TRUE(core::wait_for(std::stop_token(), 1ms));
  EXPECT_TRUE(core::pause_for(0ms));
}

// The pause clock of the tests shortens a pause, stop or no stop; the real-time wait keeps its
// length whatever clock is in force.
TEST(Background, TheTestClockShortensPausesButNotRealTimeWaits) {
  test::FastPauses fast;
  const auto began = std::chrono::steady_clock::now();
  std::stop_source never;
  EXPECT_TRUE(core::pause_for(2500ms, never.get_token()));
  EXPECT_TRUE(core::pause_for(2500ms));
  const auto paused = std::chrono::steady_clock::now() - began;
  EXPECT_LT(paused, 2500ms);
  EXPECT_GE(paused, 100ms);  // two fiftieths of 2.5 s: shortened, not skipped
  const auto waited_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(core::wait_for(never.get_token(), 150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 150ms);
}

// A worker that no stop reaches (it sits in a call of its own) is left running after the bound,
// without the owner; it then ends on its own with everything it uses still there. After stop()
// the owner starts nothing.
TEST(Background, AWorkerPastTheBoundIsLeftToEndOnItsOwn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> result = ended->get_future();
  std::atomic<bool> late_ran{false};
  {
    Background background(50ms);
    std::atomic<bool> began{false};
    background.start([&began, released, ended](std::stop_token stop) {
      began = true;
      released.wait();  // not a wait the stop can end
      ended->set_value(stop.stop_requested() ? 1 : 0);
    });
    while (!began) std::this_thread::yield();
    EXPECT_EQ(background.stop(), 1u);
    EXPECT_EQ(background.stop(), 0u);  // once only
    background.start([&](std::stop_token) { late_ran = true; });
    EXPECT_EQ(background.running(), 1u);
  }
  release.set_value();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 1);  // it was asked to stop, and could tell
  EXPECT_FALSE(late_ran);
}

// Many short workers over a long life: their threads are joined as new ones start, and one that
// throws is logged, not the end of the process.
TEST(Background, EndedWorkersAreJoinedAndAThrowIsContained) {
  Background background;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    background.start([&done, i](std::stop_token) {
      ++done;
      if (i % 50 == 0) throw std::runtime_error("worker failed");
    });
  }
  while (done < 200) std::this_thread::yield();
  while (background.running() > 0) std::this_thread::yield();
  EXPECT_EQ(background.stop(), 0u);
  EXPECT_EQ(done, 200);
}

// A worker whose work holds the last hold on its owner ends the owner on its own thread: the
// owner lets that thread go rather than join it (a thread that joins itself ends the process).
TEST(Background, AWorkerHoldingTheLastHoldOnItsOwnerEndsIt) {
  std::promise<void> ended;
  std::future<void> owner_gone = ended.get_future();
  struct LastHold {
    std::shared_ptr<Background> owner;
    std::promise<void>* ended = nullptr;
    ~LastHold() {
      owner.reset();
      if (ended) ended->set_value();
    }
  };
  {
    auto owner = std::make_shared<Background>();
    auto hold = std::make_shared<LastHold>();
    hold->owner = owner;
    hold->ended = &ended;
    owner->start([hold](std::stop_token) {});
  }
  EXPECT_EQ(owner_gone.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tavorin::appcore
