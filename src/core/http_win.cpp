// One HTTP exchange on WinINet: TLS through Schannel and the system's certificate store, the
// user's proxy settings (WinINet reads them as Internet Options sets them), and time-outs that
// bound every wait for data rather than the whole transfer. WinINet's own redirect handling,
// cache, cookies and authentication prompts are switched off. The session is asynchronous: each
// call that has to wait completes through the status callback, and the caller waits for that
// with the request's time-out and deadline, so a read can take whatever has arrived, however
// much, straight into the caller's buffer, and never waits past the deadline.
#include <windows.h>

#include <wininet.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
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
    if (h) InternetCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// WinINet's error texts live in wininet.dll, not in the system's message table.
std::string wininet_error_text(DWORD code) {
  if (code < INTERNET_ERROR_BASE || code > INTERNET_ERROR_LAST) return system_error_text(code);
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"wininet.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  const std::string code_text = "WinINet error " + std::to_string(code);
  return w.empty() ? code_text : to_utf8(w) + " (" + code_text + ")";
}

[[noreturn]] void fail(const HttpRequest& req, DWORD code) {
  // Wine's WinINet may report a read that timed out as the socket's WSAETIMEDOUT.
  if (code == ERROR_INTERNET_TIMEOUT || code == WSAETIMEDOUT)
    throw HttpError("timed out: no data for " + std::to_string(req.timeout.count()) + " ms");
  throw HttpError(wininet_error_text(code));
}

// What a request's calls that did not complete at once report through the status callback,
// and the memory those calls are given: it lives until WinINet says the request handle is
// closing, which may be after the exchange gave up on a call still under way, so nothing such
// a call writes or reads is ever freed under it.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool complete = false;
  DWORD error = ERROR_SUCCESS;
  std::string body;
  std::vector<char> buffer;
  INTERNET_BUFFERSA piece{};
  INTERNET_BUFFERSW body_total{};  // of a streamed body
  DWORD written = 0;               // of a streamed body's piece
};

void CALLBACK status_callback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  if (!context) return;
  auto* pending = reinterpret_cast<Pending*>(context);
  if (status == INTERNET_STATUS_HANDLE_CLOSING) {
    delete pending;
    return;
  }
  if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
  const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
  {
    std::lock_guard lock(pending->mutex);
    pending->complete = true;
    pending->error = result && !result->dwResult ? result->dwError : ERROR_SUCCESS;
  }
  pending->done.notify_all();
}

// One session for the process: WinINet handles are safe to share between threads, and the
// session keeps connections to the server alive between requests.
HINTERNET session() {
  static HINTERNET s = [] {
    // The fetch side's streams and a push at once: more than the two connections per server
    // WinINet allows by default.
    DWORD per_server = 16;
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &per_server,
                       sizeof per_server);
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &per_server,
                       sizeof per_server);
    HINTERNET h =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (h && InternetSetStatusCallbackW(h, status_callback) == INTERNET_INVALID_STATUS_CALLBACK) {
      InternetCloseHandle(h);
      h = nullptr;
    }
    return h;
  }();
  if (!s) throw HttpError("cannot start an HTTP session: " + wininet_error_text(GetLastError()));
  return s;
}

struct UrlParts {
  std::wstring host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

UrlParts crack(const std::string& url) {
  const std::wstring wide = to_wide(url);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c))
    throw HttpError("not a valid URL: " + wininet_error_text(GetLastError()));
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

// WinINet hands a Location header back as the server wrote it; the redirect policy compares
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

// A reply header's value, "" when there is none. A custom header is asked for by `name`.
std::wstring query_header(HINTERNET request, DWORD what, const wchar_t* name = nullptr) {
  std::wstring value(name ? name : L"");
  value.resize(std::max<std::size_t>(value.size() + 1, 256));
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (HttpQueryInfoW(request, what, value.data(), &size, nullptr)) {
      value.resize(size / sizeof(wchar_t));
      return value;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    // The name goes in again: the failed call may have written over it.
    value.assign(name ? name : L"");
    value.resize(size / sizeof(wchar_t) + 1);
  }
  return {};
}

// Makes a request's calls and waits for those that complete later, all of them bounded by the
// deadline.
class Calls {
 public:
  Calls(const HttpRequest& req, Pending& pending, http_detail::Clock::time_point until)
      : req_(req), pending_(pending), until_(until) {}

  // Runs `call`; when it is to complete later, waits for that. Throws on failure, past the
  // deadline, and when `idle_bound` is set and nothing came for the time-out (a read completes
  // as soon as any data has come; sending a body may take longer while it moves, and WinINet's
  // own time-outs bound each of its waits).
  template <typename Call>
  void run(Call call, bool idle_bound) {
    {
      std::lock_guard lock(pending_.mutex);
      pending_.complete = false;
    }
    if (call()) return;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) failed(error);
    const auto wait_end =
        idle_bound ? std::min(until_, http_detail::Clock::now() + req_.timeout) : until_;
    std::unique_lock lock(pending_.mutex);
    if (!pending_.done.wait_until(lock, wait_end, [this] { return pending_.complete; })) {
      lock.unlock();
      failed(ERROR_INTERNET_TIMEOUT);
    }
    if (pending_.error != ERROR_SUCCESS) {
      const DWORD code = pending_.error;
      lock.unlock();
      failed(code);
    }
  }

  // A failure past the deadline is the deadline's, whatever WinINet calls it.
  [[noreturn]] void failed(DWORD code) const {
    if (http_detail::Clock::now() >= until_) http_detail::throw_overdue(req_);
    fail(req_, code);
  }

 private:
  const HttpRequest& req_;
  Pending& pending_;
  http_detail::Clock::time_point until_;
};

}  // namespace

namespace http_detail {

// What one read of a body asks for.
constexpr std::size_t READ_BYTES = 256 * 1024;

ExchangeResult exchange(const HttpRequest& req, const std::string& url, const std::string& method,
                        const std::string* body, bool streamed, const Sink& sink,
                        Clock::time_point until) {
  if (Clock::now() >= until) throw_overdue(req);
  BodySource* const source = streamed && !body ? req.body_source.get() : nullptr;
  const UrlParts parts = crack(url);
  Handle connection(InternetConnectW(session(), parts.host.c_str(), parts.port, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.h) fail(req, GetLastError());
  const std::wstring verb = to_wide(method);
  DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE |
                INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_KEEP_CONNECTION;
  if (parts.secure) flags |= INTERNET_FLAG_SECURE;
  // Owned by the request handle from here on: the callback frees it as the handle closes.
  auto* pending = new Pending;
  Handle request(HttpOpenRequestW(connection.h, verb.c_str(), parts.path.c_str(), L"HTTP/1.1",
                                  nullptr, nullptr, flags, reinterpret_cast<DWORD_PTR>(pending)));
  if (!request.h) {
    const DWORD error = GetLastError();
    delete pending;
    fail(req, error);
  }
  Calls calls(req, *pending, until);

  DWORD ms = static_cast<DWORD>(
      std::clamp<std::int64_t>(req.timeout.count(), 1, std::numeric_limits<DWORD>::max()));
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                       INTERNET_OPTION_RECEIVE_TIMEOUT})
    InternetSetOptionW(request.h, option, &ms, sizeof ms);

  for (const auto& [name, value] : req.headers) {
    const std::wstring line = to_wide(name + ": " + value) + L"\r\n";
    if (!HttpAddRequestHeadersW(request.h, line.c_str(), static_cast<DWORD>(line.size()),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
      calls.failed(GetLastError());
  }

  if (source) {
    // A streamed body: its length goes first, then its pieces as they are read, each written
    // whole before the next is read.
    source->rewind();
    const std::int64_t total = source->size();
    if (total < 0 || total > static_cast<std::int64_t>(std::numeric_limits<DWORD>::max()))
      throw HttpError("the request body is too large to send");
    pending->body_total = INTERNET_BUFFERSW{};
    pending->body_total.dwStructSize = sizeof pending->body_total;
    pending->body_total.dwBufferTotal = static_cast<DWORD>(total);
    calls.run([&] { return HttpSendRequestExW(request.h, &pending->body_total, nullptr, 0, 0); },
              false);
    pending->body.resize(READ_BYTES);
    std::int64_t sent = 0;
    while (sent < total) {
      std::size_t got = 0;
      try {
        got = source->read(pending->body.data(), pending->body.size());
      } catch (const std::exception& e) {
        throw HttpError(std::string("the request body could not be read: ") + e.what());
      }
      if (got == 0 || static_cast<std::int64_t>(got) > total - sent)
        throw HttpError("the request body could not be read: its length changed");
      for (std::size_t at = 0; at < got;) {
        pending->written = 0;
        calls.run(
            [&] {
              return InternetWriteFile(request.h, pending->body.data() + at,
                                       static_cast<DWORD>(got - at), &pending->written);
            },
            false);
        if (pending->written == 0) calls.failed(ERROR_INTERNET_CONNECTION_ABORTED);
        at += pending->written;
      }
      sent += static_cast<std::int64_t>(got);
      if (Clock::now() >= until) throw_overdue(req);
    }
    calls.run([&] { return HttpEndRequestW(request.h, nullptr, 0, 0); }, false);
  } else {
    if (body) pending->body = *body;
    calls.run(
        [&] {
          return HttpSendRequestW(request.h, nullptr, 0, body ? pending->body.data() : nullptr,
                                  static_cast<DWORD>(pending->body.size()));
        },
        false);
  }

  DWORD status = 0, size = sizeof status;
  if (!HttpQueryInfoW(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr))
    calls.failed(GetLastError());

  ExchangeResult result;
  result.status = static_cast<long>(status);
  result.accept_post = to_utf8(query_header(request.h, HTTP_QUERY_CUSTOM, L"Accept-Post"));
  if (status >= 300 && status < 400) {
    const std::string location = to_utf8(query_header(request.h, HTTP_QUERY_LOCATION));
    if (!location.empty()) result.location = absolute_location(url, location);
  }
  // Takes what has arrived into pending->buffer, up to `want` bytes, waiting only while
  // nothing has; 0 at the end of the body. A read that had to wait may have only learnt that
  // data has come (Wine's WinINet then leaves the buffer as it was, and the next read takes
  // it), or have taken some: its length, or a full buffer's changed last bytes, tell.
  pending->buffer.resize(READ_BYTES);
  constexpr char mark[8] = {'\x5a', '\x0f', '\xa5', '\xf0', '\x3c', '\xc3', '\x69', '\x96'};
  auto read = [&](DWORD want) -> DWORD {
    char* const into = pending->buffer.data();
    for (;;) {
      INTERNET_BUFFERSA& piece = pending->piece;
      piece = INTERNET_BUFFERSA{};
      piece.dwStructSize = sizeof piece;
      piece.lpvBuffer = into;
      piece.dwBufferLength = want;
      std::copy(std::begin(mark), std::end(mark), into + want - sizeof mark);
      bool waited = false;
      calls.run(
          [&] {
            if (InternetReadFileExA(request.h, &piece, IRF_NO_WAIT, 0)) return TRUE;
            waited = true;
            return FALSE;
          },
          true);
      if (!waited || piece.dwBufferLength != want) return piece.dwBufferLength;
      if (!std::equal(std::begin(mark), std::end(mark), into + want - sizeof mark)) return want;
    }
  };
  if (status < 200 || status >= 300) {
    // The server's reason, kept apart from the sink; a body past the limit is left unread.
    try {
      for (;;) {
        const DWORD got = read(4096);
        if (got == 0) break;
        if (result.error_body.size() + got > HTTP_ERROR_BODY_LIMIT) break;
        result.error_body.append(pending->buffer.data(), got);
      }
    } catch (const HttpError&) {
      // The status is the answer; a reason cut short is still one.
    }
    return result;
  }

  // Large reads straight into one buffer: each read costs a round through WinINet and the
  // socket whatever its size, and a read that does not wait takes all that has arrived.
  std::int64_t received = 0;
  for (;;) {
    const DWORD got = read(static_cast<DWORD>(READ_BYTES));
    if (got == 0) break;
    received += got;
    if (received > req.max_body) throw_too_large(req);
    if (Clock::now() >= until) throw_overdue(req);
    if (!sink(pending->buffer.data(), got)) throw HttpError("transfer aborted by the receiver");
  }
  return result;
}

}  // namespace http_detail

}  // namespace tavorin::core
