// The long poll on projects' change counters: POST /wait {"projects": {"name": counter, ...},
// "timeout": seconds} answers {"projects": {"name": counter, ...}} with the current counter of
// every project asked, as soon as one differs from the one the client sent, or at the end of
// its time-out (1 to 120 s, 60 when absent). A counter is compared for being different, not
// larger: a client that holds one from another database still learns that it moved.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavorin::server {

inline constexpr std::size_t MAX_WAIT_PROJECTS = 1000;
inline constexpr std::chrono::seconds DEFAULT_WAIT{60};
inline constexpr std::chrono::seconds LONGEST_WAIT{120};

struct WaitQuery {
  std::vector<std::pair<std::string, std::int64_t>> projects;
  std::chrono::milliseconds timeout = DEFAULT_WAIT;
};

// Throws BadRequest (request_reader.h) for a body that is not such an object.
WaitQuery read_wait_request(std::string_view body);

// The reply when a project's counter moved, or always with `last`; no value: keep waiting.
std::optional<std::string> wait_reply(const WaitQuery& query,
                                      const std::function<std::int64_t(const std::string&)>& now,
                                      bool last);

}  // namespace tavorin::server
