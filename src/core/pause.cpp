// The pause seam: the real clock unless a test put another in force, and the thread's stop.
#include "core/pause.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tavorin::core {
namespace {

std::atomic<PauseClock> clock_in_force{nullptr};

// The stop of the innermost PauseStopScope on this thread, none outside one. A plain pointer:
// a thread_local with a destructor is not safe at a thread's end everywhere (mingw-w64).
thread_local const std::stop_token* thread_stop = nullptr;

const std::stop_token& stop_of_this_thread() {
  static const std::stop_token none;
  return thread_stop ? *thread_stop : none;
}

std::chrono::milliseconds real_length(std::chrono::milliseconds length) {
  if (PauseClock clock = clock_in_force.load()) return clock(length);
  return length;
}

// How often a wait that a stop can end looks at its stops.
constexpr std::chrono::milliseconds STOP_LOOK_INTERVAL{100};

// Either token may be without a stop state; a wait that nothing can stop is a plain sleep. A
// stop is seen by looking at the tokens every STOP_LOOK_INTERVAL, not through a
// std::stop_callback: ending a callback's registration while the stopping thread runs it waits
// on a semaphore whose wake-up the mingw-w64 runtime of GCC 12 can lose (GCC bug 106183), which
// left a stopped worker hanging there for good.
bool wait_unless_stopped(std::chrono::milliseconds length, const std::stop_token& first,
                         const std::stop_token& second) {
  const auto stopped = [&] { return first.stop_requested() || second.stop_requested(); };
  if (stopped()) return false;
  if (length <= std::chrono::milliseconds::zero()) return true;
  if (!first.stop_possible() && !second.stop_possible()) {
    std::this_thread::sleep_for(length);
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + length;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, STOP_LOOK_INTERVAL));
    if (stopped()) return false;
  }
}

}  // namespace

bool pause_for(std::chrono::milliseconds length) {
  return wait_unless_stopped(real_length(length), stop_of_this_thread(), std::stop_token());
}

bool pause_for(std::chrono::milliseconds length, std::stop_token stop) {
  return wait_unless_stopped(real_length(length), stop_of_this_thread(), stop);
}

bool wait_for(std::stop_token stop, std::chrono::milliseconds length) {
  return wait_unless_stopped(length, stop, std::stop_token());
}

PauseStopScope::PauseStopScope(std::stop_token stop)
    : stop_(std::move(stop)), previous_(thread_stop) {
  thread_stop = &stop_;
}

PauseStopScope::~PauseStopScope() {
  thread_stop = previous_;
}

void set_pause_clock_for_tests(PauseClock clock) {
  clock_in_force.store(clock);
}

}  // namespace tavorin::core
