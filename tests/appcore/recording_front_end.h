// A front end for the core's tests that records what the core shows and answers its questions
// from a script. The test's thread is the UI thread: posted closures wait in a queue until the
// test pumps them, as an event loop would.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/front_end.h"

namespace tavorin::test {

class RecordingFrontEnd : public appcore::FrontEnd {
 public:
  // ---- the port
  void post(std::function<void()> fn) override {
    std::lock_guard guard(mutex_);
    if (!closed_) posted_.push_back(std::move(fn));
  }
  void show_rows(const std::vector<appcore::ListRow>& shown) override { rows = shown; }
  void set_status(const std::string& text) override {
    status = text;
    statuses.push_back(text);
  }
  void set_summary(const std::string& text) override {
    summary = text;
    summaries.push_back(text);
  }
  void set_progress(const std::optional<appcore::SyncProgress>& shown) override {
    progress = shown;
    progresses.push_back(shown);
  }
  void show_settings(const appcore::SettingsForm& form) override {
    window_events.push_back("settings");
    if (on_settings) on_settings(form);
  }
  void show_history(const appcore::HistoryForm& form) override {
    window_events.push_back("history: " + form.title);
    if (on_history) on_history(form);
  }
  void info(const std::string& title, const std::string& text) override {
    boxes.push_back("info: " + title + ": " + text);
  }
  void error(const std::string& title, const std::string& text) override {
    boxes.push_back("error: " + title + ": " + text);
  }
  bool yes_no(const std::string& title, const std::string& text) override {
    boxes.push_back("question: " + title + ": " + text);
    return answer_yes;
  }
  std::optional<std::string> choose_folder(const std::string& title,
                                           const std::string& start_dir) override {
    chooser_title = title;
    chooser_start = start_dir;
    return chosen_folder;
  }
  appcore::RemovalChoice ask_removal(const std::string& name, bool local) override {
    boxes.push_back("removal: " + name + (local ? " (local)" : ""));
    return removal_choice;
  }
  std::optional<appcore::OptionsChoice> ask_options(const appcore::OptionsForm& form) override {
    boxes.push_back("options: " + form.name + " gitignore " + (form.now.gitignore ? "on" : "off") +
                    ", deletions " + (form.now.deletions ? "on" : "off") +
                    (form.deletions_offered ? "" : " (not offered)"));
    return options_choice;
  }
  void show_window() override { window_events.push_back("show"); }
  bool hide_window() override {
    window_events.push_back("hide");
    return can_hide;
  }
  bool open_in_desktop(const std::string& path) override {
    opened.push_back(path);
    return desktop_opens;
  }
  void set_pc_name(const std::string& name) override { pc_names.push_back(name); }
  void quit() override {
    window_events.push_back("quit");
    close();
  }

  // ---- the test's side
  // The window is gone: later posts are dropped, as the port requires.
  void close() {
    std::lock_guard guard(mutex_);
    closed_ = true;
    posted_.clear();
  }
  // Runs the closures posted so far, in order; returns how many ran.
  int run_posted() {
    int ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard guard(mutex_);
        if (posted_.empty()) return ran;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++ran;
    }
  }
  // Pumps posted closures until `done` holds or `limit` passes; returns whether it holds.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      run_posted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool saw(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }
  bool saw_summary_prefix(const std::string& prefix) const {
    return std::any_of(summaries.begin(), summaries.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
  bool saw_prefix(const std::string& prefix) const {
    return std::any_of(statuses.begin(), statuses.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
  // The shown row named `name`; nullptr when there is none.
  const appcore::ListRow* row(const std::string& name) const {
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const appcore::ListRow& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
  }
  std::string joined() const {
    std::string all;
    for (const auto& t : statuses) all += "[" + t + "] ";
    return all;
  }

  // What the core showed; every member below is touched on the test's thread only.
  std::string status = "Caricamento...";
  std::vector<std::string> statuses;
  std::string summary;
  std::vector<std::string> summaries;
  std::optional<appcore::SyncProgress> progress;  // the bar: no value while hidden
  std::vector<std::optional<appcore::SyncProgress>> progresses;
  std::vector<appcore::ListRow> rows;
  std::vector<std::string> boxes;
  std::vector<std::string> window_events;
  std::vector<std::string> pc_names;  // each name the header was given, in order
  std::vector<std::string> opened;    // each path handed to the desktop, in order
  // The script.
  std::optional<std::string> chosen_folder;
  std::string chooser_title, chooser_start;
  appcore::RemovalChoice removal_choice = appcore::RemovalChoice::cancel;
  std::optional<appcore::OptionsChoice> options_choice;  // no value: "Annulla"
  bool answer_yes = false;
  bool can_hide = true;
  bool desktop_opens = true;
  // The settings window's user: fills in, tests, saves, as a test scripts it.
  std::function<void(const appcore::SettingsForm&)> on_settings;
  std::function<void(const appcore::HistoryForm&)> on_history;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
};

}  // namespace tavorin::test
