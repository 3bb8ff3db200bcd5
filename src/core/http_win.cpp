// One HTTP exchange on WinHTTP: TLS through Schannel and the system's certificate store, the
// user's proxy settings, and WinHTTP's per-operation time-outs, which bound every wait for data
// rather than the whole transfer. WinHTTP's own redirect handling is switched off.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/http.h"
#include "core/http_exchange.h"
#include "core/utf16_win.h"

namespace tavorin::core {
namespace {

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// WinHTTP's error texts live in winhttp.dll, not in the system's message table.
std::string winhttp_error_text(DWORD code) {
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return system_error_text(code);
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  const std::string code_text = "WinHTTP error " + std::to_string(code);
  return w.empty() ? code_text : to_utf8(w) + " (" + code_text + ")";
}

[[noreturn]] void fail(const HttpRequest& req, DWORD code) {
  // Wine's WinHTTP reports a read that timed out as the socket's WSAETIMEDOUT.
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT)
    throw HttpError("timed out: no data for " + std::to_string(req.timeout.count()) + " ms");
  throw HttpError(winhttp_error_text(code));
}

// The user's static proxy from the Internet settings, for systems whose WinHTTP predates the
// automatic proxy access type (before Windows 8.1).
HINTERNET open_with_user_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  HINTERNET session = nullptr;
  if (WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy,
                          ie.lpszProxyBypass ? ie.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
  }
  for (LPWSTR s : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
    if (s) GlobalFree(s);
  if (!session)
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

// One session for the process: WinHTTP sessions are safe to share between threads and keep
// connections to the server alive between requests.
HINTERNET session() {
  static HINTERNET s = [] {
    HINTERNET h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h) h = open_with_user_proxy();
    if (h) {
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
      protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
      // Older systems refuse TLS 1.3 in the mask: TLS 1.2 alone is then what they get.
      if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      }
    }
    return h;
  }();
  if (!s) throw HttpError("cannot start an HTTP session: " + winhttp_error_text(GetLastError()));
  return s;
}

struct UrlParts {
  std::wstring host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

UrlParts crack(const std::string& url) {
  const std::wstring wide = to_wide(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c))
    throw HttpError("not a valid URL: " + winhttp_error_text(GetLastError()));
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS)
    throw HttpError("not an http or https URL");
  UrlParts parts;
  parts.host.assign(c.lpszHostName, c.dwHostNameLength);
  parts.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
  if (c.lpszExtraInfo) parts.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.path.empty() || parts.path[0] != L'/') parts.path.insert(0, L"/");
  parts.port = c.nPort;
  parts.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  return parts;
}

// WinHTTP hands a Location header back as the server wrote it; the redirect policy compares
// absolute URLs.
std::string absolute_location(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const auto scheme_end = base.find("://");
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + location;
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string dir = path_start == std::string::npos ? "/" : base.substr(path_start);
  dir = dir.substr(0, dir.find_first_of("?#"));
  return origin + dir.substr(0, dir.rfind('/') + 1) + location;
}

std::wstring query_header(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

namespace http_detail {

ExchangeResult exchange(const HttpRequest& req, const std::string& url, const std::string& method,
                        const std::string* body, const Sink& sink, Clock::time_point until) {
  if (Clock::now() >= until) throw_overdue(req);
  // A failure past the deadline is the deadline's, whatever WinHTTP calls it.
  auto failed = [&](DWORD code) {
    if (Clock::now() >= until) throw_overdue(req);
    fail(req, code);
  };
  const UrlParts parts = crack(url);
  Handle connection(WinHttpConnect(session(), parts.host.c_str(), parts.port, 0));
  if (!connection.h) failed(GetLastError());
  const std::wstring verb = to_wide(method);
  Handle request(WinHttpOpenRequest(connection.h, verb.c_str(), parts.path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request.h) failed(GetLastError());

  const int ms = static_cast<int>(req.timeout.count());
  WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
  // WinHTTP bounds each wait, not the exchange: the head may take no longer than the time left,
  // and the body's reads below check the clock as they go.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  DWORD head_ms = static_cast<DWORD>(std::max<std::int64_t>(1, left.count()));
  WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

  std::wstring headers;
  for (const auto& [name, value] : req.headers) headers += to_wide(name + ": " + value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD))
    failed(GetLastError());

  const DWORD body_size = body ? static_cast<DWORD>(body->size()) : 0;
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                          body_size, body_size, 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    failed(GetLastError());

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    failed(GetLastError());

  ExchangeResult result;
  result.status = static_cast<long>(status);
  {
    wchar_t value[512];
    DWORD value_size = sizeof value;
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CUSTOM, L"Accept-Post", value, &value_size,
                            WINHTTP_NO_HEADER_INDEX))
      result.accept_post = to_utf8(std::wstring(value, value_size / sizeof(wchar_t)));
  }
  if (status >= 300 && status < 400) {
    const std::string location = to_utf8(query_header(request.h, WINHTTP_QUERY_LOCATION));
    if (!location.empty()) result.location = absolute_location(url, location);
  }
  if (status < 200 || status >= 300) {
    // The server's reason, kept apart from the sink; a body past the limit is left unread.
    char piece[4096];
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request.h, piece, sizeof piece, &got) || got == 0) break;
      if (result.error_body.size() + got > HTTP_ERROR_BODY_LIMIT) break;
      result.error_body.append(piece, got);
    }
    return result;
  }

  // Large reads: each call costs a round through WinHTTP's machinery, whatever its size. A read
  // asks only for what has arrived: one that waited for a full buffer could wait past the
  // deadline on a server that trickles.
  std::vector<char> buffer(1 << 20);
  std::int64_t received = 0;
  for (;;) {
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request.h, &ready)) failed(GetLastError());
    if (ready == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer.data(),
                         std::min(ready, static_cast<DWORD>(buffer.size())), &got))
      failed(GetLastError());
    if (got == 0) break;
    received += got;
    if (received > req.max_body) throw_too_large(req);
    if (Clock::now() >= until) throw_overdue(req);
    if (!sink(buffer.data(), got)) throw HttpError("transfer aborted by the receiver");
  }
  return result;
}

}  // namespace http_detail

}  // namespace tavorin::core
