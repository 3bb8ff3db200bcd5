// The one seam for waiting out a stretch of time in the background: the pauses between the
// attempts of a request, the wait before the update check, the auto-sync's pauses. The real
// clock sleeps; a test puts a clock of its own in force so that it never waits them out in real
// time.
#pragma once

#include <chrono>

namespace tavorin::core {

using PauseClock = void (*)(std::chrono::milliseconds length);

// Waits `length` by the clock in force. Any thread.
void pause_for(std::chrono::milliseconds length);

// Puts `clock` in force for the whole process; nullptr puts the real clock back. Tests only; any
// thread, also while pauses run.
void set_pause_clock_for_tests(PauseClock clock);

}  // namespace tavorin::core
