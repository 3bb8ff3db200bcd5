// Reading a /wait request and answering it from the current counters.
#include "server/change_wait.h"

#include <algorithm>

#include "core/json_text.h"
#include "core/name_rules.h"
#include "server/request_reader.h"

namespace tavorin::server {

// Parses the body of a wait request into a WaitQuery and decides, from the counters of the moment,
// whether there is a reply yet. read_wait_request checks the shape and limits and throws
// BadRequest otherwise. wait_reply keeps no state, so its caller can repeat it with the same query
// until it returns a text.
WaitQuery read_wait_request(std::string_view body) {
  core::Json json = core::Json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw BadRequest("the body must be a JSON object");
  WaitQuery query;
  if (json.contains("timeout") && !json["timeout"].is_null()) {
    const core::Json& t = json["timeout"];
    if (!t.is_number()) throw BadRequest("`timeout` must be a number of seconds");
    // Out-of-range times are pulled to the nearest limit, not refused: 0.2 becomes 1000 ms and 500
    // becomes 120000 ms.
    double seconds = std::clamp(t.get<double>(), 1.0, static_cast<double>(LONGEST_WAIT.count()));
    query.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  }
  if (!json.contains("projects") || !json["projects"].is_object()) {
    throw BadRequest("`projects` must be an object of project names and counters");
  }
  const core::Json& projects = json["projects"];
  if (projects.size() > MAX_WAIT_PROJECTS) {
    throw BadRequest("at most " + std::to_string(MAX_WAIT_PROJECTS) + " projects at once");
  }
  for (const auto& [name, counter] : projects.items()) {
    if (auto problem = core::project_name_problem(name)) throw BadRequest(*problem);
    if (!counter.is_number_integer()) {
      throw BadRequest("the counter of each project must be a whole number");
    }
    query.projects.emplace_back(name, counter.get<std::int64_t>());
  }
  return query;
}

std::optional<std::string> wait_reply(const WaitQuery& query,
                                      const std::function<std::int64_t(const std::string&)>& now,
                                      bool last) {
  core::Json current = core::Json::object();
  bool moved = false;
  for (const auto& [name, seen] : query.projects) {
    // The loop goes on after the first difference, since the reply carries the counter of every
    // project asked.
    std::int64_t value = now(name);
    moved = moved || value != seen;
    current[name] = value;
  }
  if (!moved && !last) return std::nullopt;
  core::Json body = core::Json::object();
  body["projects"] = std::move(current);
  return core::json_compact_ascii(body);
}

}  // namespace tavorin::server
