// The UI thread's own queue of posted closures.
#include "app_win32/ui_queue.h"

namespace tavorin::app_win32 {

void UiQueue::bind(HWND hwnd) {
  std::lock_guard<std::mutex> hold(mutex_);
  hwnd_ = hwnd;
  if (!queue_.empty() && !closed_) wake_sent_ = PostMessageW(hwnd_, WM_UI_QUEUE_WAKE, 0, 0) != 0;
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    hwnd_ = nullptr;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a closure's captures may post in their destructors.
}

void UiQueue::post(std::function<void()> fn) {
  if (!fn) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(fn));
  // One wake-up stands for the whole queue; a failed post (a full message queue) is retried by
  // the next one.
  if (hwnd_ && !wake_sent_) wake_sent_ = PostMessageW(hwnd_, WM_UI_QUEUE_WAKE, 0, 0) != 0;
}

void UiQueue::run_pending() {
  std::size_t count;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake_sent_ = false;
    count = queue_.size();
  }
  for (; count > 0; --count) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // A closure before may have ended the window.
      if (closed_ || queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (!queue_.empty() && hwnd_ && !closed_ && !wake_sent_)
    wake_sent_ = PostMessageW(hwnd_, WM_UI_QUEUE_WAKE, 0, 0) != 0;
}

}  // namespace tavorin::app_win32
