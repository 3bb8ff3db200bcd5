// Drives Tavorin.exe's front end in the test's own process: the WinApp runs on a UI thread of
// its own, and the test finds controls by id, sends them the messages a click sends, answers
// the boxes and dialogs the way a user would, and reads the list's rows and the status line
// back. The app talks to a real tavorin-server on the Linux side.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_win32/win_app.h"
#include "core/json_text.h"
#include "linux_side.h"

namespace tavorin::test {

// Waits until `done` holds, at most `limit`; whether it holds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A fresh folder per test: the settings folder, a home folder and room for projects.
class WinTestDirs {
 public:
  WinTestDirs();
  ~WinTestDirs();
  fs::path root() const { return root_; }
  fs::path settings() const { return root_ / "settings"; }
  fs::path home() const { return root_ / "home"; }
  fs::path work() const { return root_ / "work"; }
  void write_config(const core::Json& config) const;
  std::string log_text() const;

 private:
  fs::path root_;
};

// A settings object for `server` with its access key and the given projects.
core::Json config_for(const LinuxServer& server, const core::Json& projects = core::Json::object(),
                      const std::string& pc_name = "PC-Win");

// A project folder with `files` small text files.
fs::path make_project(const fs::path& parent, const std::string& name, int files = 2);

// Another PC (a settings folder of its own) that pushes `name` from `folder` to the server.
void push_from_other_pc(const LinuxServer& server, const fs::path& scratch, const std::string& pc,
                        const std::string& name, const fs::path& folder);

class AppHarness {
 public:
  // Starts the app over `dirs` (first-run marker in place unless `first_run`) on its thread and
  // returns once the main window stands.
  AppHarness(const WinTestDirs& dirs, std::vector<std::string> args = {}, bool first_run = false);
  // Ends the app if it still runs and waits for its thread.
  ~AppHarness();

  // Runs `fn` on the UI thread and waits for it.
  void on_ui(const std::function<void()>& fn);

  HWND main() const { return main_; }
  HWND control(int id) const { return GetDlgItem(main_, id); }
  // Posts what a click on the button `id` of `parent` sends its parent.
  static void click(HWND parent, int id);

  // Every text the status line has shown, in order; the last is the one shown now.
  std::vector<std::string> statuses();
  std::string status();
  // Waits until the status bar (the outcome or the summary field) has shown `text`, now or since
  // the last clear_statuses.
  bool saw_status(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool saw_status_starting(const std::string& prefix,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  void clear_statuses();

  // The rows of a list view, cell by cell, and the colour tag stored with each.
  static std::vector<std::vector<std::string>> rows(HWND list);
  static std::vector<LPARAM> row_tags(HWND list);
  void select_row(HWND list, int row, bool also = false);

  // The folder chooser answers with this (no value: cancel) and records its titles.
  void answer_folder(std::optional<std::string> folder);
  std::vector<std::string> folder_prompts();
  // What the app handed the desktop to open, in order (nothing is opened).
  std::vector<std::string> opened();

  // Whether the UI thread has left its event loop (the app has ended).
  bool ended() const;
  bool wait_ended(std::chrono::milliseconds limit = std::chrono::seconds(20));

  app_win32::WinApp& app() { return *app_; }

 private:
  void ui_thread(appcore::AppOptions options, std::promise<void> ready);

  std::unique_ptr<app_win32::WinApp> app_;
  std::shared_ptr<app_win32::UiQueue> queue_;
  HWND main_ = nullptr;
  DWORD ui_thread_id_ = 0;
  std::thread thread_;
  std::shared_ptr<std::promise<void>> finished_;
  std::shared_future<void> finished_future_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::optional<std::string> folder_answer_;
  std::vector<std::string> folder_prompts_;
  std::vector<std::string> opened_;
};

// A top-level window of this process of `window_class` whose title is `title`, waited for.
HWND wait_window(const std::wstring& window_class, const std::wstring& title,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
// Whether such a window exists now.
bool window_exists(const std::wstring& window_class, const std::wstring& title);

// A message box's text, and the press of one of its buttons.
std::string box_text(HWND box);
void press(HWND box, int button_id);

// A window's text in UTF-8, and a whole file's bytes.
std::string text_of(HWND hwnd);
std::string file_text(const fs::path& file);

}  // namespace tavorin::test
