// The pause seam: the real clock unless a test put another in force, and the thread's stop.
#include "core/pause.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// Either token may be without a stop state; a wait that nothing can stop is a plain sleep.
bool wait_unless_stopped(std::chrono::milliseconds length, const std::stop_token& first,
                         const std::stop_token& second) {
  if (first.stop_requested() || second.stop_requested()) return false;
  if (length <= std::chrono::milliseconds::zero()) return true;
  std::stop_source either;
  std::stop_callback on_first(first, [&] { either.request_stop(); });
  std::stop_callback on_second(second, [&] { either.request_stop(); });
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock guard(lock);
  woken.wait_for(guard, either.get_token(), length, [] { return false; });
  return !either.stop_requested();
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
