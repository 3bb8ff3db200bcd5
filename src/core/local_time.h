// Local times as the program writes them: "%Y-%m-%d %H:%M" for last_sync, "%H:%M" in statuses,
// "%H:%M:%S" in the log.
#pragma once

#include <ctime>
#include <string>

namespace tavorin::core {

// `when` (now by default) in local time, formatted with strftime's `format`.
std::string local_time_text(const char* format, std::time_t when = std::time(nullptr));

}  // namespace tavorin::core
