// The redirect policy of the HTTP client, the same on every platform: redirects are followed by
// us, never by the platform's library, so that a secret header never travels to another origin.
#include "core/http.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "core/http_exchange.h"

namespace tavorin::core {
namespace {

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// scheme://[user@]host[:port][/...]; an empty origin when the text is no absolute URL.
Origin origin_of(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  Origin o;
  o.scheme = lower(url.substr(0, colon));
  std::string authority = url.substr(colon + 3, url.find_first_of("/?#", colon + 3) - colon - 3);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string::npos && authority.find(']', port_colon) != std::string::npos)
    port_colon = std::string::npos;  // a colon inside an IPv6 address
  o.host = lower(authority.substr(0, port_colon));
  if (port_colon != std::string::npos) o.port = authority.substr(port_colon + 1);
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
  return o;
}

// What each server (by origin) said, in the Accept-Post of its last success reply, that it
// takes as request bodies.
std::mutex bodies_lock;
std::map<std::string, std::string> bodies_taken;

std::string origin_text(const std::string& url) {
  const Origin o = origin_of(url);
  return o.scheme + "://" + o.host + ":" + o.port;
}

long send_following_redirects(const HttpRequest& req, const http_detail::Sink& sink) {
  std::string url = req.url;
  std::string method = req.method;
  // The body can be tens of megabytes: point at it, never copy it.
  const std::string* body = req.body ? &*req.body : nullptr;
  bool streamed = req.body_source != nullptr && !body;
  const Origin first = origin_of(url);
  if (first.scheme != "http" && first.scheme != "https")
    throw HttpError("not an http or https URL");
  const auto until = http_detail::Clock::now() + req.deadline;
  for (int hop = 0; hop <= 10; ++hop) {
    http_detail::ExchangeResult result =
        http_detail::exchange(req, url, method, body, streamed, sink, until);
    const long status = result.status;
    if (status >= 200 && status < 300) {
      std::lock_guard guard(bodies_lock);
      bodies_taken[origin_text(url)] = std::move(result.accept_post);
      return status;
    }
    if (status >= 300 && status < 400 && !result.location.empty()) {
      const Origin next = origin_of(result.location);
      if (next.scheme != "http" && next.scheme != "https")
        throw HttpError("refused a redirect to a URL that is not http or https (HTTP " +
                        std::to_string(status) + ")");
      if (req.same_origin_redirects_only && !(next == first))
        throw HttpError("refused a redirect to another server (HTTP " + std::to_string(status) +
                        ")");
      // 301/302/303 turn a POST into a GET without body, as browsers and common clients do.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body = nullptr;
        streamed = false;
      }
      url = result.location;
      continue;
    }
    throw HttpError("HTTP " + std::to_string(status), status, std::move(result.error_body));
  }
  throw HttpError("too many redirects");
}

}  // namespace

namespace http_detail {

void throw_too_large(const HttpRequest& request) {
  throw HttpBoundError("the reply is larger than " + std::to_string(request.max_body) + " bytes",
                       HttpBoundError::Bound::size, request.max_body);
}

void throw_overdue(const HttpRequest& request) {
  throw HttpBoundError(
      "the reply took longer than " + std::to_string(request.deadline.count() / 1000) + " s in all",
      HttpBoundError::Bound::deadline, request.deadline.count());
}

}  // namespace http_detail

bool server_takes_body_type(const std::string& url, std::string_view type) {
  std::lock_guard guard(bodies_lock);
  const auto it = bodies_taken.find(origin_text(url));
  if (it == bodies_taken.end()) return false;
  std::string_view list = it->second;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == type) return true;
  }
  return false;
}

bool same_origin(const std::string& a, const std::string& b) {
  const Origin first = origin_of(a);
  if (first.scheme != "http" && first.scheme != "https") return false;
  return first == origin_of(b);
}

HttpResponse http_send(const HttpRequest& request) {
  HttpResponse response;
  response.status = send_following_redirects(request, [&](const char* data, std::size_t size) {
    response.body.append(data, size);
    return true;
  });
  return response;
}

void http_download(const HttpRequest& request,
                   const std::function<bool(const char* data, std::size_t size)>& sink) {
  send_following_redirects(request, sink);
}

}  // namespace tavorin::core
