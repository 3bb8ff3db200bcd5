// The pauses of the code under test (between a request's attempts, before the update check,
// the auto-sync's and the live loop's) at a fiftieth of their length while the object lives: a
// test of what follows them need not wait them out in real time. Not for a test that measures
// them.
#pragma once

#include <chrono>

#include "core/pause.h"

namespace tavorin::test {

class FastPauses {
 public:
  FastPauses() {
    core::set_pause_clock_for_tests([](std::chrono::milliseconds length) { return length / 50; });
  }
  ~FastPauses() { core::set_pause_clock_for_tests(nullptr); }
  FastPauses(const FastPauses&) = delete;
  FastPauses& operator=(const FastPauses&) = delete;
};

}  // namespace tavorin::test
