// Slows down guessing of access keys. Each client (as the connection layer counts them) may
// have `attempts` keys refused within a minute; then every request of its that needs a key is
// refused for `hold` with 429 and Retry-After, a right key included, so that guessing on
// learns nothing. Refusals are logged as one line per client and minute with their count, so
// a guessing run cannot fill the log.
//
// At most MAX_CLIENTS clients are followed one by one; past that the others share one count,
// so many addresses together are still held back and still logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavorin::server {

class KeyGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using LogLine = std::function<void(const std::string&)>;

  static constexpr std::size_t MAX_CLIENTS = 10000;
  static constexpr std::chrono::seconds MINUTE{60};

  // `attempts` 0: never held back (refusals are still logged as a summary).
  KeyGuard(std::size_t attempts, std::chrono::seconds hold, LogLine log);

  // How long `client` must wait before a key of its is looked at again; zero when it need
  // not. A positive answer counts as a refusal.
  std::chrono::seconds held_back(const std::string& client, Clock::time_point now);
  // A request of `client` without the right key.
  void refused(const std::string& client, Clock::time_point now);
  // Logs the minutes that are over and forgets clients with nothing left to hold or log.
  void flush(Clock::time_point now);
  // Logs what is counted of the minutes still running, as the server stops.
  void flush_all();

 private:
  struct Client {
    Clock::time_point minute_start;  // of the minute its refusals are counted in
    std::size_t wrong_keys = 0;      // in that minute
    std::size_t held = 0;            // requests answered 429 in that minute
    std::size_t recent_wrong = 0;    // towards `attempts_`, since `window_start`
    Clock::time_point window_start;
    Clock::time_point held_until;
  };
  Client& entry(const std::string& client, Clock::time_point now);
  void count_in_minute(const std::string& name, Client& c, Clock::time_point now);
  void log_minute(const std::string& name, const Client& c);

  const std::size_t attempts_;
  const std::chrono::seconds hold_;
  const LogLine log_;
  std::mutex lock_;
  std::unordered_map<std::string, Client> clients_;
};

}  // namespace tavorin::server
