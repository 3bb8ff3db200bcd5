// How far the sync jobs of this process have got: counters that scans, pushes and pulls add to,
// for a front end that shows progress. Read from any thread; never reset (take differences).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tavorin::sync {

struct TransferProgress {
  std::atomic<std::int64_t> files_digested{0};
  std::atomic<std::int64_t> bytes_digested{0};
  std::atomic<std::int64_t> files_sent{0};  // in push batches the server accepted
  std::atomic<std::int64_t> bytes_sent{0};
  std::atomic<std::int64_t> files_pulled{0};  // pulled entries handled, written or found equal
  std::atomic<std::int64_t> bytes_pulled{0};
  // Pulled bytes that reached the disk (of an appended file its tail): what a result says
  // arrived, where bytes_pulled counts what came over the wire, written or not.
  std::atomic<std::int64_t> bytes_placed{0};
  // What the listings said must move (sent and pulled together), once a sync has listed.
  std::atomic<std::int64_t> files_planned{0};
  std::atomic<std::int64_t> bytes_planned{0};
};

TransferProgress& transfer_progress();

// The counters at one moment, to tell what a job has done since.
struct ProgressMark {
  std::int64_t files_moved = 0, bytes_moved = 0, files_planned = 0, bytes_planned = 0;
};
ProgressMark progress_mark();

}  // namespace tavorin::sync
