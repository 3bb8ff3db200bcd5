// A one-line progress display on standard error, redrawn in place while a long job runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cli/console.h"
#include "sync/progress.h"

namespace tavorin::cli {

// Shows "{label}: {n} file esaminati, {n} inviati, {n} ricevuti ({size}), {read} letti,
// {written} scritti, {seconds}s" a moment after the job starts (once a listing has said what must
// move, "{label}: {done}/{total} file, {size} di {size}, ..." instead) and keeps it fresh; does
// nothing at all when disabled (output not a terminal). Every other line the program prints goes
// through `out`/`err`, which clear the progress line first so that the two never mix.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void set_label(std::string label);
  // One line on standard output / standard error.
  void out(const std::string& line);
  void err(const std::string& line);

 private:
  void run();
  void clear_locked();
  void draw_locked();

  bool enabled_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  std::string label_;
  IoCounters base_;
  std::int64_t base_digested_, base_sent_, base_pulled_, base_moved_bytes_;
  sync::ProgressMark base_mark_;
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
};

}  // namespace tavorin::cli
