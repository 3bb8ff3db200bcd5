// The pause seam: the real clock unless a test put another in force.
#include "core/pause.h"

#include <atomic>
#include <thread>

namespace tavorin::core {
namespace {

std::atomic<PauseClock> clock_in_force{nullptr};

}  // namespace

void pause_for(std::chrono::milliseconds length) {
  if (PauseClock clock = clock_in_force.load()) {
    clock(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

void set_pause_clock_for_tests(PauseClock clock) {
  clock_in_force.store(clock);
}

}  // namespace tavorin::core
