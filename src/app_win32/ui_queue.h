// Closures handed to the UI thread from any thread. They wait in a queue of our own and the
// window is sent only a wake-up message: draining the message queue of posted messages instead
// could take a WM_QUIT out of it and lose the end of the event loop.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace tavorin::app_win32 {

// The message that tells the bound window to run the queue; its window procedure calls
// run_pending() on it.
inline constexpr UINT WM_UI_QUEUE_WAKE = WM_APP + 1;

class UiQueue {
 public:
  // From now on posts wake `hwnd`; closures posted before are kept and woken for now.
  void bind(HWND hwnd);
  // The window is going: every queued closure and every later post is dropped, never run.
  void close();

  // Queues `fn` and wakes the window; any thread, never blocks on the UI thread, never runs
  // `fn` inside the call. Dropped once closed.
  void post(std::function<void()> fn);

  // Runs the closures queued at this moment, one at a time in posting order; a closure that
  // posts puts its closure behind them, for the next wake-up. UI thread.
  void run_pending();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  HWND hwnd_ = nullptr;
  bool closed_ = false;
  bool wake_sent_ = false;
};

}  // namespace tavorin::app_win32
