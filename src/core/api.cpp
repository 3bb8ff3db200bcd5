// api_call: one JSON request to the sync server, with retries, pauses and one log line per
// failed attempt; answers that no retry can change end it at once.
#include "core/api.h"

#include "core/constants.h"
#include "core/http.h"
#include "core/log.h"
#include "core/pause.h"
#include "core/utf8.h"

namespace tavorin::core {
namespace {

// The server's refusal text, kept to one log line and a length a message box can show.
std::string reason_in(const std::string& body) {
  std::string text;
  try {
    const Json reply = parse_json(body);
    const auto it = reply.is_object() ? reply.find("error") : reply.end();
    if (it == reply.end() || !it->is_string()) return {};
    text = first_code_points(it->get_ref<const std::string&>(), 300);
  } catch (const std::exception&) {
    return {};  // a proxy's HTML page or an empty body names no reason of the server's
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

ApiFailure failure_of(long status) {
  if (status == 0) return ApiFailure::unreachable;
  if (status == 401 || status == 403) return ApiFailure::key_refused;
  if (status >= 400 && status < 500 && status != 408 && status != 429) return ApiFailure::refused;
  return ApiFailure::server_error;
}

bool may_heal(ApiFailure failure) {
  return failure == ApiFailure::unreachable || failure == ApiFailure::server_error;
}

HttpRequest request_for(const Config& cfg, Endpoint endpoint, std::string& server) {
  // Read once, under the settings lock, and released before anything is sent.
  auto [base, key] = cfg.server_access();
  server = base;
  HttpRequest request;
  request.url = server + std::string(endpoint.path);
  request.headers = {{"X-Sync-Key", key},
                     {"Content-Type", "application/json"},
                     {"User-Agent", std::string(USER_AGENT)}};
  request.same_origin_redirects_only = true;
  request.compress = true;
  request.max_body = reply_limit(endpoint);
  request.deadline = request_deadline(endpoint);
  return request;
}

// `quiet_404`: a 404 names an endpoint the server does not offer; the caller falls back, so it
// is not logged as an error.
// With `reader`, the reply is read into it as it arrives, and its JSON comes from it.
ApiResult send_with_retries(const HttpRequest& request, const std::string& server,
                            Endpoint endpoint, const std::string& body_error, int retries,
                            bool quiet_404, FrameReader* reader = nullptr) {
  ApiResult result;
  for (int attempt = 1; attempt <= retries + 1; ++attempt) {
    result.status = 0;
    result.reason.clear();
    result.fault = ReplyFault::none;
    result.fault_limit = 0;
    if (server.empty() || !body_error.empty()) {
      result.failure = ApiFailure::not_sent;
      result.error = server.empty() ? "no sync server is configured" : body_error;
    } else {
      try {
        if (reader) {
          reader->restart();
          // The reader's refusal ends the transfer; it is the reason, not the abort it causes.
          std::optional<std::string> unusable;
          try {
            http_download(request, [&](const char* data, std::size_t n) {
              try {
                reader->take(data, n);
                return true;
              } catch (const std::exception& e) {
                unusable = e.what();
                return false;
              }
            });
          } catch (const HttpError&) {
            if (!unusable) throw;
          }
          result.status = 200;
          try {
            if (unusable) throw FrameError(*unusable);
            result.emplace(reader->finish());
            return result;
          } catch (const std::exception& e) {
            result.failure = ApiFailure::server_error;
            result.error = std::string("reply is not usable: ") + e.what();
          }
        } else {
          HttpResponse response = http_send(request);
          result.status = response.status;
          try {
            result.emplace(parse_json(response.body));
            return result;
          } catch (const std::exception& e) {
            result.failure = ApiFailure::server_error;
            result.error = std::string("reply is not JSON: ") + e.what();
          }
        }
      } catch (const HttpBoundError& e) {
        result.failure = ApiFailure::bad_reply;
        result.fault =
            e.bound == HttpBoundError::Bound::size ? ReplyFault::too_large : ReplyFault::too_slow;
        result.fault_limit = e.limit;
        result.error = e.what();
      } catch (const HttpError& e) {
        result.status = e.status;
        result.failure = failure_of(e.status);
        result.reason = reason_in(e.body);
        result.error = e.what();
        if (!result.reason.empty()) result.error += ": " + result.reason;
      } catch (const std::exception& e) {
        result.failure = ApiFailure::unreachable;
        result.error = e.what();
      }
    }
    if (quiet_404 && result.not_found()) return result;
    log::error("API error " + std::string(endpoint.path) + " (attempt " + std::to_string(attempt) +
               "): " + result.error);
    if (!may_heal(result.failure)) break;
    // A worker being stopped makes no further attempt.
    if (attempt <= retries && !pause_for(std::chrono::seconds(2 * attempt))) break;
  }
  return result;
}

}  // namespace

std::int64_t reply_limit(Endpoint endpoint) {
  // A 50 MiB file is 67 MiB in Base64; a listing page of 5,000 of the longest paths, each
  // character escaped, about 40 MiB.
  if (endpoint.carries == Carries::content_reply) return 96 * 1024 * 1024;
  return 48 * 1024 * 1024;
}

std::chrono::milliseconds request_deadline(Endpoint endpoint) {
  // 20 minutes move a 67 MiB body at 56 KB/s.
  if (endpoint.carries != Carries::metadata) return std::chrono::minutes(20);
  return std::chrono::minutes(5);
}

ApiResult bad_reply(ReplyFault fault, std::int64_t limit, std::string what) {
  ApiResult result;
  result.failure = ApiFailure::bad_reply;
  result.fault = fault;
  result.fault_limit = limit;
  result.error = std::move(what);
  return result;
}

ApiResult api_call(const Config& cfg, Endpoint endpoint, const Json& data,
                   std::optional<std::string> method, int retries, int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  // A body that cannot be written (a text that is not UTF-8) is a failure like any other:
  // api_call never throws.
  std::string body_error;
  if (data.is_object() && !data.empty()) {
    try {
      request.body = json_compact_ascii(data);
    } catch (const std::exception& e) {
      request.body = std::string();
      body_error = std::string("request body cannot be written: ") + e.what();
    }
  }
  request.method = method ? *method : (request.body ? "POST" : "GET");
  request.timeout = std::chrono::seconds(timeout_seconds);
  return send_with_retries(request, server, endpoint, body_error, retries, false);
}

ApiResult api_call_text(const Config& cfg, Endpoint endpoint, std::string body, int retries,
                        int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  request.body = std::move(body);
  request.method = "POST";
  request.timeout = std::chrono::seconds(timeout_seconds);
  return send_with_retries(request, server, endpoint, {}, retries, true);
}

bool server_takes_frames(const Config& cfg) {
  const std::string server = cfg.server_url();
  // What a server takes is known per origin, whatever path answered.
  return !server.empty() && server_takes_body_type(server, FRAMES_TYPE);
}

ApiResult api_call_frames_body(const Config& cfg, Endpoint endpoint, std::string body, int retries,
                               int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  for (auto& [name, value] : request.headers)
    if (name == "Content-Type") value = FRAMES_TYPE;
  request.body = std::move(body);
  request.method = "POST";
  request.timeout = std::chrono::seconds(timeout_seconds);
  return send_with_retries(request, server, endpoint, {}, retries, true);
}

ApiResult api_call_framed(const Config& cfg, Endpoint endpoint, std::string body,
                          FrameReader& reader, int retries, int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  request.headers.emplace_back("Accept", FRAMES_TYPE);
  request.body = std::move(body);
  request.method = "POST";
  request.timeout = std::chrono::seconds(timeout_seconds);
  return send_with_retries(request, server, endpoint, {}, retries, true, &reader);
}

ApiResult api_call_streamed(const Config& cfg, Endpoint endpoint,
                            std::shared_ptr<BodySource> source, const std::string& content_type,
                            int retries, int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  for (auto& [name, value] : request.headers)
    if (name == "Content-Type") value = content_type;
  request.body_source = std::move(source);
  request.method = "POST";
  request.timeout = std::chrono::seconds(timeout_seconds);
  return send_with_retries(request, server, endpoint, {}, retries, true);
}

}  // namespace tavorin::core
