// The UI queue: closures from many threads run on the UI thread in posting order, a WM_QUIT
// among a flood of wake-ups still ends the event loop, and a closed queue runs nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app_win32/ui_queue.h"

namespace tavorin::app_win32 {
namespace {

// A message-only window that runs the queue on its wake-up message.
LRESULT CALLBACK queue_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_UI_QUEUE_WAKE) {
    reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->run_pending();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND queue_window(UiQueue& queue) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queue_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TavorinTestQueue";
    return RegisterClassW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  HWND hwnd = CreateWindowExW(0, L"TavorinTestQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue));
  queue.bind(hwnd);
  return hwnd;
}

// The event loop as the app runs it; false when it did not end within the limit.
bool run_loop_until_quit(DWORD limit_ms) {
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  SetTimer(nullptr, 0, 50, nullptr);  // so that the deadline is looked at
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (GetTickCount64() > deadline) return false;
  }
  return true;
}

TEST(UiQueue, ClosuresFromManyThreadsRunOnTheUiThreadInPostingOrder) {
  UiQueue queue;
  HWND hwnd = queue_window(queue);
  const DWORD ui = GetCurrentThreadId();
  constexpr int threads = 4, each = 500;
  std::vector<std::vector<int>> seen(threads);
  std::atomic<int> wrong_thread{0}, done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        queue.post([&, t, i] {
          if (GetCurrentThreadId() != ui) ++wrong_thread;
          seen[t].push_back(i);
          if (++done == threads * each) PostQuitMessage(0);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(run_loop_until_quit(20000));
  EXPECT_EQ(wrong_thread, 0);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(each));
    for (int i = 0; i < each; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  DestroyWindow(hwnd);
}

TEST(UiQueue, QuitAmidAFloodOfPostsEndsTheLoop) {
  UiQueue queue;
  HWND hwnd = queue_window(queue);
  std::atomic<bool> flooding{true};
  // A worker keeps posting while a closure asks the loop to end: the quit must not be lost
  // among the wake-ups.
  std::thread flood([&] {
    while (flooding) queue.post([] {});
  });
  queue.post([] { PostQuitMessage(0); });
  const bool ended = run_loop_until_quit(10000);
  flooding = false;
  flood.join();
  EXPECT_TRUE(ended);
  DestroyWindow(hwnd);
}

TEST(UiQueue, AClosedQueueRunsNothingPostedBeforeOrAfter) {
  UiQueue queue;
  HWND hwnd = queue_window(queue);
  int ran = 0;
  queue.post([&] { ++ran; });
  queue.close();
  queue.post([&] { ++ran; });
  queue.run_pending();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(ran, 0);
  DestroyWindow(hwnd);
}

TEST(UiQueue, ClosuresPostedBeforeTheWindowExistsRunOnceItIsBound) {
  UiQueue queue;
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([&] {
    order.push_back(2);
    // Posted while running: behind everything queued so far.
    queue.post([&] {
      order.push_back(4);
      PostQuitMessage(0);
    });
  });
  queue.post([&] { order.push_back(3); });
  HWND hwnd = queue_window(queue);
  ASSERT_TRUE(run_loop_until_quit(10000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace tavorin::app_win32
