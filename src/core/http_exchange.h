// The one piece of the HTTP client that each platform implements: a single exchange, with no
// redirect followed. http.cpp builds the redirect policy on top of it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/http.h"

namespace tavorin::core::http_detail {

using Sink = std::function<bool(const char* data, std::size_t size)>;

struct ExchangeResult {
  long status = 0;
  std::string location;  // a redirect's target as an absolute URL, "" when there is none
  // The body of a non-success answer, at most HTTP_ERROR_BODY_LIMIT bytes: the server's reason.
  std::string error_body;
  // The reply's Accept-Post: the media types the server takes as request bodies.
  std::string accept_post;
};

using Clock = std::chrono::steady_clock;

// Sends `method` to `url` with the request's headers, `body` (none when null; the request's
// body_source, rewound first, when it is set and `body` is null but `streamed` is true) and
// time-out, and streams a success reply's body into `sink`. The body of any other status goes, up
// to HTTP_ERROR_BODY_LIMIT bytes, into `error_body`, never into `sink`. Throws HttpError on a
// transport failure, on a time-out, and when `sink` returns false; HttpBoundError when the success
// body passes the request's `max_body` or the exchange is still running at `until` (the request's
// deadline, counted from its first exchange).
ExchangeResult exchange(const HttpRequest& request, const std::string& url,
                        const std::string& method, const std::string* body, bool streamed,
                        const Sink& sink, Clock::time_point until);

// The errors of a broken bound, worded alike on every platform.
[[noreturn]] void throw_too_large(const HttpRequest& request);
[[noreturn]] void throw_overdue(const HttpRequest& request);

}  // namespace tavorin::core::http_detail
