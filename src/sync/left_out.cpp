// The once-per-run log of what a sync leaves out.
#include "sync/left_out.h"

#include <mutex>
#include <unordered_set>

#include "core/log.h"
#include "core/printable_text.h"
#include "sync/path_text.h"

namespace tavorin::sync {
namespace {

// True the first time this process meets `line`. Past a bound the lines are no longer
// remembered, and so logged every time: memory stays small whatever a folder holds.
bool first_time(const std::string& line) {
  static std::mutex mutex;
  static std::unordered_set<std::string> logged;
  constexpr std::size_t REMEMBERED = 10000;
  const std::lock_guard<std::mutex> hold(mutex);
  if (logged.contains(line)) return false;
  if (logged.size() < REMEMBERED) logged.insert(line);
  return true;
}

}  // namespace

void name_left_out(const std::string& why, const std::filesystem::path& folder) {
  const std::string line =
      "Left out of the sync: " + why + " (in " + core::printable_text(utf8_text(folder)) + ")";
  if (first_time(line)) core::log::warning(line);
}

}  // namespace tavorin::sync
