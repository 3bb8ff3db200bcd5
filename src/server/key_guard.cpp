// Counts per client under one lock; a line is written as a minute of refusals ends.
#include "server/key_guard.h"

#include <vector>

namespace tavorin::server {

namespace {

// Slows down clients that keep sending wrong access keys and sums up their refusals in the log. A
// caller asks `held_back` whether a client must wait and reports a wrong key to `refused`, which
// starts a hold once enough fall within a minute. `flush` writes finished minutes and drops idle
// entries; `flush_all` empties the table. Clients that find the table full share the entry named
// here, and so its hold.
constexpr const char* OTHERS = "other addresses";

}  // namespace

KeyGuard::KeyGuard(std::size_t attempts, std::chrono::seconds hold, LogLine log)
    : attempts_(attempts), hold_(hold), log_(std::move(log)) {}

// The caller holds `lock_`. A new entry starts with `held_until` at `now`, which counts as not
// held.
KeyGuard::Client& KeyGuard::entry(const std::string& client, Clock::time_point now) {
  auto it = clients_.find(client);
  if (it != clients_.end()) return it->second;
  const std::string& name = clients_.size() < MAX_CLIENTS ? client : std::string(OTHERS);
  auto [added, fresh] = clients_.try_emplace(name);
  if (fresh) {
    added->second.minute_start = now;
    added->second.window_start = now;
    added->second.held_until = now;
  }
  return added->second;
}

// Runs before the new event is counted, so that event falls in the new minute. The window that
// leads to a hold is separate and stays untouched.
void KeyGuard::count_in_minute(const std::string& name, Client& c, Clock::time_point now) {
  if (now - c.minute_start < MINUTE) return;
  log_minute(name, c);
  c.minute_start = now;
  c.wrong_keys = 0;
  c.held = 0;
}

void KeyGuard::log_minute(const std::string& name, const Client& c) {
  if (c.wrong_keys + c.held == 0 || !log_) return;
  const std::size_t all = c.wrong_keys + c.held;
  std::string line = "Refused " + std::to_string(all) + (all == 1 ? " request" : " requests") +
                     " from " + name + " in a minute: " + std::to_string(c.wrong_keys) +
                     " with a missing or wrong access key";
  if (c.held > 0) {
    line += ", " + std::to_string(c.held) + " held back after repeated wrong keys";
  }
  // Called with `lock_` held: a slow log delays every other call.
  log_(line);
}

std::chrono::seconds KeyGuard::held_back(const std::string& client, Clock::time_point now) {
  std::lock_guard guard(lock_);
  auto it = clients_.find(client);
  if (it == clients_.end() && clients_.size() >= MAX_CLIENTS) it = clients_.find(OTHERS);
  if (it == clients_.end() || now >= it->second.held_until) return std::chrono::seconds(0);
  count_in_minute(it->first, it->second, now);
  ++it->second.held;
  // Whole seconds, rounded up: Retry-After cannot say less than one.
  auto left = it->second.held_until - now;
  // `left` is above zero here, so 200 ms gives 1 and 29.2 s gives 30.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void KeyGuard::refused(const std::string& client, Clock::time_point now) {
  std::lock_guard guard(lock_);
  Client& c = entry(client, now);
  // Tells which entry `entry` chose, so the line names the right one.
  const std::string& name = clients_.count(client) ? client : std::string(OTHERS);
  count_in_minute(name, c, now);
  ++c.wrong_keys;
  if (now - c.window_start >= MINUTE) {
    c.window_start = now;
    c.recent_wrong = 0;
  }
  // With `attempts_` at 5, the fifth wrong key in the window starts the hold and the count
  // restarts at 0; with 0 nobody is held.
  if (attempts_ > 0 && ++c.recent_wrong >= attempts_) {
    c.held_until = now + hold_;
    c.window_start = now;
    c.recent_wrong = 0;
  }
}

void KeyGuard::flush(Clock::time_point now) {
  std::lock_guard guard(lock_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& c = it->second;
    count_in_minute(it->first, c, now);
    // Erasing earlier would lose unlogged counts, a running hold or a window still counting.
    const bool idle = c.wrong_keys + c.held == 0 && now >= c.held_until &&
                      (c.recent_wrong == 0 || now - c.window_start >= MINUTE);
    it = idle ? clients_.erase(it) : std::next(it);
  }
}

void KeyGuard::flush_all() {
  std::lock_guard guard(lock_);
  for (const auto& [name, c] : clients_) log_minute(name, c);
  clients_.clear();
}

}  // namespace tavorin::server
