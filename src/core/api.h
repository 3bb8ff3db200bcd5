// `api_call`: the one request operation of the sync server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/content_frames.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::core {

class BodySource;  // core/http.h

// Why a request ended without a reply: what a caller tells the user.
enum class ApiFailure {
  // No answer arrived: no connection, name resolution, TLS handshake or certificate, a reset,
  // a time-out. Retried.
  unreachable,
  // An answer that may be different next time: 5xx, 408, 429, another non-success status, a
  // redirect to another server, a body that is not JSON. Retried.
  server_error,
  // 401 or 403: the server refused the access key. Not retried.
  key_refused,
  // Any other 4xx (400, 404, 413, ...): the server refused this request; `reason` holds its
  // words when it gave any. Not retried.
  refused,
  // The request could not be formed here: no server is configured, or the data cannot be
  // written as a body. Not retried, nothing is sent.
  not_sent,
  // The server answered in a way the client does not take: a reply over its size bound or
  // longer in all than its deadline, or (found by the caller) a listing or paging that does not
  // move forward or passes its ceiling. `fault` says which. Not retried: the same server would
  // do it again.
  bad_reply,
};

// What a server did to get a `bad_reply`.
enum class ReplyFault {
  none,
  too_large,         // a reply larger than the request's bound (`fault_limit` bytes)
  too_slow,          // a reply still coming at the request's deadline (`fault_limit` ms)
  listing_stuck,     // a listing page that repeats or goes back, or announces more and holds none
  listing_too_long,  // a listing past the ceiling of files per category (`fault_limit`)
  paging_stuck,      // a paged reply (/fetch, /pull) that does not move forward
};

// What a request moves besides metadata: file content in its body (a push) or in its reply (a
// pull, a fetch). A request that moves content may take long on a slow line, and a reply that
// carries it may hold a whole file of MAX_FILE_SIZE bytes in Base64.
enum class Carries { metadata, content_body, content_reply };

// An endpoint of the sync server: its path (with any query) and what its requests move. The
// server's client (sync/server_client.h) names them; a bare path moves metadata alone.
struct Endpoint {
  std::string_view path;
  Carries carries = Carries::metadata;

  constexpr Endpoint(const char* p, Carries c = Carries::metadata) : path(p), carries(c) {}
  constexpr Endpoint(std::string_view p, Carries c = Carries::metadata) : path(p), carries(c) {}
  Endpoint(const std::string& p) : path(p) {}
};

// The outcome of api_call: the parsed reply when it holds a value; when it holds none, the
// fields below say why (they mean nothing when it holds a value). Used as the std::optional
// it is, it reads as "a reply or none".
struct ApiResult : std::optional<Json> {
  ApiFailure failure = ApiFailure::unreachable;
  // The HTTP status of the last attempt's answer; 0 when none arrived.
  long status = 0;
  // The server's own text for its refusal (the `error` member of its JSON answer), on one
  // line; "" when it gave none.
  std::string reason;
  // The last failed attempt's description, as logged after "(attempt n): ".
  std::string error;
  // For bad_reply: what the server did, and the bound it passed.
  ReplyFault fault = ReplyFault::none;
  std::int64_t fault_limit = 0;

  // The server answered 404, as a server does for an endpoint it does not offer.
  bool not_found() const { return !has_value() && status == 404; }
};

// Sends one request to cfg's `server` + `endpoint` with X-Sync-Key, Content-Type and
// User-Agent. A body (the one-line ASCII JSON form) only when `data` has members; the method is
// `method` when given, else POST with a body and GET without. Makes up to 1 + `retries`
// attempts, pausing 2*n seconds after attempt n, logging "API error {endpoint} (attempt {n}):
// {error}" for each failed one, with the server's reason, when it gave one, after ": ".
// An answer that cannot heal on a retry (key_refused, refused, not_sent, bad_reply above) ends
// the call at once, as does a stop of the calling worker during a pause (core/pause.h). A reply
// may hold at most reply_limit(endpoint) bytes and an attempt may last at most
// request_deadline(endpoint) in all, besides the time-out of each wait. Returns the parsed
// reply of the first successful attempt, or no value and the last attempt's failure. Never throws.
// Never call it from the UI thread.
ApiResult api_call(const Config& cfg, Endpoint endpoint, const Json& data = Json::object(),
                   std::optional<std::string> method = std::nullopt, int retries = 2,
                   int timeout_seconds = 90);

// The bounds of one attempt: replies that carry file content may hold a whole file of
// MAX_FILE_SIZE bytes in Base64, other replies far less; requests that move content either way
// may take long on a slow line, the others not.
std::int64_t reply_limit(Endpoint endpoint);
std::chrono::milliseconds request_deadline(Endpoint endpoint);

// A bad_reply result for a fault the caller found in a reply, `what` the log's description.
ApiResult bad_reply(ReplyFault fault, std::int64_t limit, std::string what);

// api_call with the body given as text (already in the one-line form, sent as a POST), for
// bodies built as they are read from disk. A 404 is neither retried nor logged: it names an
// endpoint the server lacks, which no retry will change, and the caller falls back
// (ApiResult::not_found).
ApiResult api_call_text(const Config& cfg, Endpoint endpoint, std::string body, int retries = 2,
                        int timeout_seconds = 90);

// api_call_text that asks for the reply in frames (core/content_frames.h) and reads it into
// `reader` as it arrives, so that file content is held once, raw. The result is the reply's
// JSON, from a server that answers frames the last record's object with its files' records as
// "files", their content left in `reader`. A reply that is cut short or breaks the frames'
// bounds is a server_error, retried.
ApiResult api_call_framed(const Config& cfg, Endpoint endpoint, std::string body,
                          FrameReader& reader, int retries = 2, int timeout_seconds = 90);

// Whether the configured server said, in its latest success reply, that it takes request
// bodies in frames (its pushes).
bool server_takes_frames(const Config& cfg);
// api_call_text for a body in frames; send one only where server_takes_frames.
ApiResult api_call_frames_body(const Config& cfg, Endpoint endpoint, std::string body,
                               int retries = 2, int timeout_seconds = 90);

// api_call_text for a body streamed from `source` (sent as `content_type`, compressed as it is
// read where api_call_text would compress it), read again from its start for every attempt: a
// body of any size costs a piece of memory.
ApiResult api_call_streamed(const Config& cfg, Endpoint endpoint,
                            std::shared_ptr<BodySource> source, const std::string& content_type,
                            int retries = 2, int timeout_seconds = 90);

}  // namespace tavorin::core
