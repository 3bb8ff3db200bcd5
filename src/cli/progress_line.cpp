// The progress line: a small drawing thread that wakes a few times a second.
#include "cli/progress_line.h"

#include <cstdio>
#include <iostream>

#include "appcore/progress_watch.h"
#include "appcore/project_rows.h"

namespace tavorin::cli {
namespace {

// Quick commands finish before the line would appear and leave the terminal untouched.
constexpr auto FIRST_DRAW_AFTER = std::chrono::milliseconds(400);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
constexpr std::size_t MAX_LABEL_BYTES = 60;

}  // namespace

// The counters run for the whole process, so their present values are kept as baselines and the
// line shows differences from them. The thread starts in the body, once every member it reads is
// initialised.
ProgressLine::ProgressLine(bool enabled)
    : enabled_(enabled),
      base_(process_io_counters()),
      base_digested_(sync::transfer_progress().files_digested),
      base_sent_(sync::transfer_progress().files_sent),
      base_pulled_(sync::transfer_progress().files_pulled),
      base_moved_bytes_(sync::transfer_progress().bytes_sent +
                        sync::transfer_progress().bytes_pulled),
      base_mark_(sync::progress_mark()),
      start_(std::chrono::steady_clock::now()) {
  if (enabled_) thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() {
  if (!enabled_) return;
  {
    // Setting the flag and clearing the line under one lock means that the drawing thread, which
    // checks `stopping_` under the same mutex, cannot draw again afterwards.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    clear_locked();
  }
  wake_.notify_all();
  // The mutex must be free by now, since the thread has to take it again to leave its wait.
  thread_.join();
}

// Draws nothing itself; the new label appears at the next redraw.
void ProgressLine::set_label(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

void ProgressLine::out(const std::string& line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  std::cout << line << std::endl;
}

void ProgressLine::err(const std::string& line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  // Pushes out buffered results first, so that on a shared terminal the error follows them.
  std::cout.flush();
  std::cerr << line << std::endl;
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  // True means the stop came within the first delay, so nothing was ever drawn.
  if (wake_.wait_for(lock, FIRST_DRAW_AFTER, [this] { return stopping_; })) return;
  while (!stopping_) {
    draw_locked();
    // Waiting releases the mutex, which lets `out`, `err` and `set_label` in between redraws; a
    // stop ends the wait early.
    wake_.wait_for(lock, REDRAW_EVERY, [this] { return stopping_; });
  }
}

// The caller holds `mutex_`, which guards `shown_`.
void ProgressLine::clear_locked() {
  if (!shown_) return;
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::draw_locked() {
  IoCounters now = process_io_counters();
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
          .count();
  std::string label = label_;
  if (label.size() > MAX_LABEL_BYTES) {
    // Steps back over UTF-8 continuation bytes so that no character is split: if a two-byte
    // character fills bytes 59 and 60, the cut moves from 60 to 59 and drops it whole.
    std::size_t cut = MAX_LABEL_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    label.resize(cut);
  }
  const sync::TransferProgress& done = sync::transfer_progress();
  // With a baseline of 1000 bytes, 1500 sent and 700 pulled give 1200 moved.
  const std::int64_t moved = done.bytes_sent + done.bytes_pulled - base_moved_bytes_;
  const std::optional<appcore::SyncProgress> planned =
      appcore::sync_progress(base_mark_, sync::progress_mark());
  std::string text = (label.empty() ? "Avvio" : label) + ": ";
  if (planned) {
    text += planned->text + ", " + appcore::format_size(now.read_bytes - base_.read_bytes) +
            " letti, " + appcore::format_size(now.written_bytes - base_.written_bytes) +
            " scritti, " + std::to_string(seconds) + "s";
    std::fputs(("\r\x1b[2K" + text).c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
    return;
  }
  text += std::to_string(done.files_digested - base_digested_) + " file esaminati, " +
          std::to_string(done.files_sent - base_sent_) + " inviati, " +
          std::to_string(done.files_pulled - base_pulled_) + " ricevuti (" +
          appcore::format_size(moved) + "), " +
          appcore::format_size(now.read_bytes - base_.read_bytes) + " letti, " +
          appcore::format_size(now.written_bytes - base_.written_bytes) + " scritti, " +
          std::to_string(seconds) + "s";
  // No newline is written, so the cursor stays on this line and the next draw or clear can
  // overwrite it.
  std::fputs(("\r\x1b[2K" + text).c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace tavorin::cli
