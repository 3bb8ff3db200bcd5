// A blocking HTTPS client for worker threads: libcurl on Linux, WinINet on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavorin::core {

struct HttpError : std::runtime_error {
  explicit HttpError(const std::string& what, long status = 0, std::string body = {})
      : std::runtime_error(what), status(status), body(std::move(body)) {}
  // The status of the answer that ended the request; 0 when no answer arrived (no connection,
  // name resolution, TLS, time-out, reset).
  long status = 0;
  // The body of a non-success answer, at most HTTP_ERROR_BODY_LIMIT bytes: the server's reason.
  std::string body;
};

inline constexpr std::size_t HTTP_ERROR_BODY_LIMIT = 64 * 1024;

// A reply that broke one of the request's bounds: a body over `max_body` bytes, or an exchange
// longer in all than `deadline`. The server answered, but not in a way the client can take.
struct HttpBoundError : HttpError {
  enum class Bound { size, deadline };
  HttpBoundError(const std::string& what, Bound bound, std::int64_t limit)
      : HttpError(what), bound(bound), limit(limit) {}
  Bound bound;
  std::int64_t limit;  // the bound that was passed: bytes, or milliseconds
};

// A request body read in pieces while it is sent, so that a body of any size costs one piece of
// memory: a file's bytes read from the disk as the socket takes them. Its size is known before it
// goes; every attempt and every redirect that keeps the body reads it again from its start.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length; -1 when it is known only at its end (it then goes in chunks).
  virtual std::int64_t size() const = 0;
  // Starts again from the first byte. Throws std::runtime_error when it cannot.
  virtual void rewind() = 0;
  // Up to `n` bytes into `out`; how many, 0 only past the end. Throws std::runtime_error when the
  // bytes cannot be read (a file that changed size since the body was planned, a read error):
  // the request then fails with HttpError and nothing of it counts as sent.
  virtual std::size_t read(char* out, std::size_t n) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Sent instead of `body` when set: streamed, on every back end; with `compress`, coded as it is
  // read where `body` would be (the Linux client), in chunks then.
  std::shared_ptr<BodySource> body_source;
  // Bounds the connection set-up (TLS included) and every wait for data: a real inactivity
  // limit, not an average over a window.
  std::chrono::milliseconds timeout{90000};
  // Bounds the whole exchange, redirects included, however steadily data keeps coming: a server
  // that trickles its reply is given up at this point.
  std::chrono::milliseconds deadline{std::chrono::minutes(20)};
  // The most bytes a success reply's body may hold; the request ends as soon as more arrive.
  std::int64_t max_body = 96 * 1024 * 1024;
  // When set, a redirect to another scheme, host or port fails the request instead of being
  // followed (used when a header carries a secret).
  bool same_origin_redirects_only = true;
  // Asks for the reply compressed (zstd or gzip), and sends the body compressed once this
  // server has said, in the Accept-Encoding of a success reply, that it takes a coding; a
  // server that answers such a body with 415 gets it again as it is, and no compressed body
  // after. `max_body` bounds the reply
  // as decompressed. The Linux client only; on Windows bodies travel as they are.
  bool compress = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole body. Certificates are checked against the system
// trust store with the host name; the user's proxy settings apply on Windows. Redirects are
// followed, only to http and https URLs. A non-success status throws HttpError with that status
// and the answer's body (up to the limit, never handed to a sink); every transport failure
// throws HttpError with status 0; a reply past `max_body` or `deadline` throws HttpBoundError.
// The error text never holds header values.
HttpResponse http_send(const HttpRequest& request);

// Streams the body of a GET into `sink` in pieces; the same rules as http_send. `sink` returns
// false to abort (the call then throws HttpError).
void http_download(const HttpRequest& request,
                   const std::function<bool(const char* data, std::size_t size)>& sink);

// Whether the server of `url` said, in the Accept-Post of its last success reply, that it takes
// request bodies of this media type. False before any reply, and once a reply does not say so.
bool server_takes_body_type(const std::string& url, std::string_view type);

// Whether two absolute URLs name the same scheme, host and port (a default port counts as given).
// False when either is no http or https URL.
bool same_origin(const std::string& a, const std::string& b);

// Test seam of the libcurl client (Linux builds only): a CA bundle to trust instead of the
// system store ("" restores the system store). A Windows test trusts its CA through the user's
// certificate store instead.
void set_http_ca_bundle_for_tests(const std::filesystem::path& bundle);

}  // namespace tavorin::core
