// api_call: one JSON request to the sync server, with retries, pauses and one log line per
// failed attempt.
#include "core/api.h"

#include <thread>

#include "core/constants.h"
#include "core/http.h"
#include "core/log.h"

namespace tavorin {

namespace {

HttpRequest request_for(const Config& cfg, std::string_view endpoint, std::string& server) {
  // Read once, under the settings lock, and released before anything is sent.
  auto [base, key] = cfg.read([](const Json& d) {
    auto text = [&](const char* k) {
      auto it = d.find(k);
      return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return std::pair{text("server"), text("api_key")};
  });
  server = base;
  HttpRequest request;
  request.url = server + std::string(endpoint);
  request.headers = {{"X-Sync-Key", key},
                     {"Content-Type", "application/json"},
                     {"User-Agent", std::string(USER_AGENT)}};
  return request;
}

ApiResult send_with_retries(const HttpRequest& request, const std::string& server,
                            std::string_view endpoint, const std::string& body_error, int retries,
                            bool stop_at_404) {
  ApiResult result;
  for (int attempt = 1; attempt <= retries + 1; ++attempt) {
    try {
      if (server.empty()) throw HttpError("no sync server is configured");
      if (!body_error.empty()) throw HttpError(body_error);
      HttpResponse response = http_send(request);
      try {
        result.reply = parse_json(response.body);
        return result;
      } catch (const std::exception& e) {
        throw HttpError(std::string("reply is not JSON: ") + e.what());
      }
    } catch (const std::exception& e) {
      // A server that predates an endpoint is no fault of this request: the caller falls back.
      if (const auto* status = dynamic_cast<const HttpStatusError*>(&e);
          status && status->status == 404 && stop_at_404) {
        result.not_found = true;
        return result;
      }
      log::error("API error " + std::string(endpoint) + " (attempt " + std::to_string(attempt) +
                 "): " + e.what());
    }
    if (attempt <= retries) std::this_thread::sleep_for(std::chrono::seconds(2 * attempt));
  }
  return result;
}

}  // namespace

std::optional<Json> api_call(const Config& cfg, std::string_view endpoint, const Json& data,
                             std::optional<std::string> method, int retries, int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  // A body that cannot be written (a text that is not UTF-8) fails every attempt like any other
  // error: api_call never throws.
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
  request.same_origin_redirects_only = true;
  // The classic endpoints exist on every server: a 404 there is retried like any failure.
  return send_with_retries(request, server, endpoint, body_error, retries, false).reply;
}

ApiResult api_call_text(const Config& cfg, std::string_view endpoint, std::string body, int retries,
                        int timeout_seconds) {
  std::string server;
  HttpRequest request = request_for(cfg, endpoint, server);
  request.body = std::move(body);
  request.method = "POST";
  request.timeout = std::chrono::seconds(timeout_seconds);
  request.same_origin_redirects_only = true;
  return send_with_retries(request, server, endpoint, {}, retries, true);
}

}  // namespace tavorin
