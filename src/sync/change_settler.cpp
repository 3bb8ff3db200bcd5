// Bursts of changes per key, and when each falls due.
#include "sync/change_settler.h"

#include <algorithm>

namespace tavorin::sync {

void ChangeSettler::note(const std::string& key, Clock::time_point now) {
  auto [it, fresh] = bursts_.try_emplace(key, Burst{now, now});
  // The first time stays as it was, since the cap on waiting counts from it. With 300 ms and 2000
  // ms, changes at 0 and 200 fall due at 500; one every 100 ms falls due at 2000.
  if (!fresh) it->second.last = std::max(it->second.last, now);
}

std::vector<std::string> ChangeSettler::take_due(Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = bursts_.begin(); it != bursts_.end();) {
    if (due(it->second) <= now) {
      out.push_back(it->first);
      // erase() hands back the next entry; the next change of this key starts a new burst.
      it = bursts_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<ChangeSettler::Clock::time_point> ChangeSettler::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, burst] : bursts_) {
    if (!next || due(burst) < *next) next = due(burst);
  }
  return next;
}

}  // namespace tavorin::sync
