// The one seam for waiting out a stretch of time in the background: the pauses between the
// attempts of a request, the wait before the update check, the auto-sync's and the live loop's
// pauses. The real clock waits the whole length; a test puts a clock of its own in force so that
// it never waits them out in real time. Every pause ends early when the thread's stop is
// requested (PauseStopScope), so a worker being stopped is not held by one.
#pragma once

#include <chrono>
#include <stop_token>

namespace tavorin::core {

// How long, in real time, a pause of `length` lasts.
using PauseClock = std::chrono::milliseconds (*)(std::chrono::milliseconds length);

// Waits `length` by the clock in force, or until the stop of this thread's PauseStopScope is
// requested. True when the pause was waited out; false when a stop cut it short (or had been
// requested before). Any thread.
bool pause_for(std::chrono::milliseconds length);

// As above, ending early also when `stop` is requested.
bool pause_for(std::chrono::milliseconds length, std::stop_token stop);

// Waits `length` in real time, whatever clock is in force, until `stop` is requested; false when
// it was. For the waits whose length is part of what they do (a window's mapping, a display's
// tick), not a pause a test should skip.
bool wait_for(std::stop_token stop, std::chrono::milliseconds length);

// While it lives, every pause_for on this thread ends early once `stop` is requested: the
// background owner gives each worker's thread its token, so that the code it calls (a request's
// retries) needs no token of its own. Scopes nest; the innermost is in force.
class PauseStopScope {
 public:
  explicit PauseStopScope(std::stop_token stop);
  ~PauseStopScope();
  PauseStopScope(const PauseStopScope&) = delete;
  PauseStopScope& operator=(const PauseStopScope&) = delete;

 private:
  std::stop_token stop_;
  const std::stop_token* previous_;
};

// Puts `clock` in force for the whole process; nullptr puts the real clock back. Tests only; any
// thread, also while pauses run (a pause already begun keeps the length it began with).
void set_pause_clock_for_tests(PauseClock clock);

}  // namespace tavorin::core
