// What tavorin-cli asks of the console and the process: is standard error a terminal, and how
// many bytes the process has read and written so far (files and network together).
#pragma once

#include <cstdint>

namespace tavorin {

bool stderr_is_terminal();

struct IoCounters {
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
};

// This process's I/O so far; zeros when the system does not tell.
IoCounters process_io_counters();

}  // namespace tavorin
