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

// What api_call_text got: the parsed reply, or no value; `not_found` tells that the server
// answered 404, as a server does for an endpoint it does not offer.
struct ApiResult {
  std::optional<Json> reply;
  bool not_found = false;
};

// api_call with the body given as text (already in the one-line form, sent as a POST), for
// bodies built as they are read from disk. A 404 is neither retried nor logged: it names an
// endpoint the server lacks, which no retry will change, and the caller falls back.
ApiResult api_call_text(const Config& cfg, std::string_view endpoint, std::string body,
                        int retries = 2, int timeout_seconds = 90);

}  // namespace tavorin
