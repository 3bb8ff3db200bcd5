// The single instance per settings folder on Windows: of starts racing for a folder exactly one
// runs, a later one's command line reaches the runner's handler in order, and a start finds
// nobody to hand to once the runner has gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app_win32/instance_channel.h"
#include "app_win32/ui_queue.h"
#include "appcore/instance_message.h"
#include "harness.h"

namespace tavorin::app_win32 {
namespace {

using test::WinTestDirs;

// A UI queue served by a message-only window of the test's thread.
class TestUi {
 public:
  TestUi() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_UI_QUEUE_WAKE) {
          reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->run_pending();
          return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
      };
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TavorinTestChannelUi";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd_ = CreateWindowExW(0, L"TavorinTestChannelUi", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue_));
    queue_.bind(hwnd_);
  }
  ~TestUi() {
    queue_.close();
    DestroyWindow(hwnd_);
  }
  InstanceChannel::Post post() {
    return [this](std::function<void()> fn) { queue_.post(std::move(fn)); };
  }
  // Runs what has been posted so far.
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

 private:
  UiQueue queue_;
  HWND hwnd_ = nullptr;
};

TEST(InstanceChannel, OfStartsRacingForAFolderExactlyOneRuns) {
  WinTestDirs dirs;
  TestUi ui;
  constexpr int starts = 6;
  std::vector<std::unique_ptr<InstanceChannel>> claims(starts);
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < starts; ++i) {
    threads.emplace_back([&, i] {
      ++go;
      while (go < starts) std::this_thread::yield();
      claims[static_cast<std::size_t>(i)] = InstanceChannel::try_claim(dirs.settings(), ui.post());
    });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  for (auto& c : claims) winners += c != nullptr;
  EXPECT_EQ(winners, 1);
}

TEST(InstanceChannel, LaterStartsHandTheirCommandLinesToTheRunnerInOrder) {
  WinTestDirs dirs;
  TestUi ui;
  std::unique_ptr<InstanceChannel> runner = InstanceChannel::try_claim(dirs.settings(), ui.post());
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(InstanceChannel::try_claim(dirs.settings(), ui.post()), nullptr);

  // Received before any handler: kept for it.
  const std::string folder = dirs.work().string() + "\\caff\xc3\xa8 bar";
  ASSERT_TRUE(
      InstanceChannel::forward(dirs.settings(), {"--add", folder}, std::chrono::seconds(5)));
  ASSERT_TRUE(InstanceChannel::forward(dirs.settings(), {}, std::chrono::seconds(5)));
  ui.pump();
  std::vector<std::vector<std::string>> received;
  runner->set_handler([&](const std::vector<std::string>& args) { received.push_back(args); });
  ASSERT_TRUE(InstanceChannel::forward(dirs.settings(), {"--minimized"}, std::chrono::seconds(5)));
  // The runner acknowledges first and hands over to its UI thread right after.
  test::wait_until([&] {
    ui.pump();
    return received.size() >= 3;
  });
  EXPECT_EQ(received,
            (std::vector<std::vector<std::string>>{{"--add", folder}, {}, {"--minimized"}}));

  // The same folder named in another letter case is the same folder.
  std::string upper = dirs.settings().string();
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(InstanceChannel::pipe_name(upper), InstanceChannel::pipe_name(dirs.settings()));
}

TEST(InstanceChannel, NobodyAnswersWhileRefusingOrOnceTheRunnerHasGone) {
  WinTestDirs dirs;
  TestUi ui;
  auto runner = InstanceChannel::try_claim(dirs.settings(), ui.post());
  ASSERT_NE(runner, nullptr);
  appcore::refuse_second_starts(true);
  EXPECT_FALSE(InstanceChannel::forward(dirs.settings(), {}, std::chrono::milliseconds(500)));
  appcore::refuse_second_starts(false);
  EXPECT_TRUE(InstanceChannel::forward(dirs.settings(), {}, std::chrono::seconds(5)));
  runner.reset();
  EXPECT_FALSE(InstanceChannel::forward(dirs.settings(), {}, std::chrono::milliseconds(500)));
  // And the folder can be claimed again.
  bool forwarded = true;
  EXPECT_NE(InstanceChannel::claim_or_forward(dirs.settings(), {}, std::chrono::seconds(5),
                                              forwarded, ui.post()),
            nullptr);
  EXPECT_FALSE(forwarded);
}

}  // namespace
}  // namespace tavorin::app_win32
