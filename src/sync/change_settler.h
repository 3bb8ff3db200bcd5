// The settling of a burst of changes before a sync starts: a project is due once its changes
// have paused for `quiet` (an editor's save, a build, Claude writing a turn are many events),
// or `longest` after the first of them, so that a folder that never stops changing is still
// synced.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::sync {

class ChangeSettler {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChangeSettler(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                         std::chrono::milliseconds longest = std::chrono::milliseconds(2000))
      : quiet_(quiet), longest_(longest) {}

  // A change of `key` seen at `now`.
  void note(const std::string& key, Clock::time_point now);
  // The keys due at `now`, in key order, no longer pending after this.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the next key falls due; no value when none is pending.
  std::optional<Clock::time_point> next_due() const;
  bool pending(const std::string& key) const { return bursts_.count(key) > 0; }

 private:
  struct Burst {
    Clock::time_point first, last;
  };
  Clock::time_point due(const Burst& b) const {
    return std::min(b.last + quiet_, b.first + longest_);
  }

  std::chrono::milliseconds quiet_, longest_;
  std::map<std::string, Burst> bursts_;
};

}  // namespace tavorin::sync
