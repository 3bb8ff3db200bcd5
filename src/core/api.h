// `api_call`: the one request operation of the sync server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin {

// Sends one request to cfg's `server` + `endpoint` with X-Sync-Key, Content-Type and
// User-Agent. A body (the one-line ASCII JSON form) only when `data` has members; the method is
// `method` when given, else POST with a body and GET without. Makes 1 + `retries` attempts,
// pausing 2*n seconds after attempt n, logging "API error {endpoint} (attempt {n}): {error}" for
// each failed one. Returns the parsed reply of the first successful attempt, or no value.
// Never throws. Never call it from the UI thread.
std::optional<Json> api_call(const Config& cfg, std::string_view endpoint,
                             const Json& data = Json::object(),
                             std::optional<std::string> method = std::nullopt, int retries = 2,
                             int timeout_seconds = 90);

}  // namespace tavorin
