// The event loop that takes connections up to an admitted request head, and the stream over
// which cpp-httplib then reads the body and answers.
#include "server/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "core/body_coding.h"

namespace tavorin::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_CHUNK = 64 * 1024;
// A refused client may still be sending its body: what it sends after the refusal is read
// and dropped for a moment, so that closing the socket does not reset the connection before
// the client has read the answer.
constexpr std::size_t DRAIN_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1000};
constexpr std::chrono::milliseconds REFUSAL_WRITE_TIME{200};
// What a compressed body is taken to grow to when deciding whether it is large.
constexpr std::size_t CODED_GROWTH = 32;

enum class Io { data, want_read, want_write, closed, failed };

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view without_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string refusal_text(const Refusal& refusal) {
  std::string text = "HTTP/1.1 " + std::to_string(refusal.status) + " " +
                     reason_phrase(refusal.status) +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                     std::to_string(refusal.json_body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : refusal.fields) text += name + ": " + value + "\r\n";
  return text + "\r\n" + refusal.json_body;
}

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return text;
}

// What per-client limits count by: an IPv4 address as it is (also when it reaches an IPv6
// socket), an IPv6 address by its /64 network, which one host usually holds whole.
std::string client_of(const sockaddr_storage& addr) {
  int port = 0;
  if (addr.ss_family != AF_INET6) return address_text(addr, port);
  in6_addr in6 = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  char text[INET6_ADDRSTRLEN] = "";
  if (IN6_IS_ADDR_V4MAPPED(&in6)) {
    inet_ntop(AF_INET, &in6.s6_addr[12], text, sizeof text);
    return text;
  }
  std::memset(&in6.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &in6, text, sizeof text);
  return std::string(text) + "/64";
}

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  while (true) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

struct HttpFront::Occupancy {
  std::mutex lock;
  std::size_t total = 0;
  std::unordered_map<std::string, std::size_t> per_client;

  std::size_t held_by(const std::string& client) {
    auto it = per_client.find(client);
    return it == per_client.end() ? 0 : it->second;
  }
  void leave(const std::string& client) {
    std::lock_guard guard(lock);
    --total;
    auto it = per_client.find(client);
    if (--it->second == 0) per_client.erase(it);
  }
};

struct HttpFront::Connection {
  // `body`: a waiting route's body being read; `parked`: its answer not ready yet.
  enum class State { handshake, head, drain, body, parked };

  int fd = -1;
  SSL* ssl = nullptr;
  std::string remote_addr;
  std::string client;
  int remote_port = 0;
  std::string local_addr;
  int local_port = 0;

  State state = State::head;
  // While a worker serves it the socket blocks, with the I/O time-out as its send and receive
  // time-out: a large answer then goes out in few system calls.
  bool blocking = false;
  bool want_write = false;
  bool try_now = false;  // bytes may be buffered already: look before waiting
  Clock::time_point deadline;
  // Bytes read and not yet handed on; they start at `in_pos`.
  std::string in;
  std::size_t in_pos = 0;
  std::size_t scanned = 0;  // `in` from in_pos has been searched this far for the head's end
  std::size_t drained = 0;
  // Wire bytes the admitted request may take, its head included; 0: no limit but the body's
  // own length.
  std::size_t budget = 0;
  // The admitted request has a large body (and, once a worker has it, one of the slots).
  bool large = false;
  bool holds_large_slot = false;
  // A waiting route's request: its route, head and body, and whether the connection closes
  // after the answer.
  const WaitRoute* route = nullptr;
  std::unique_ptr<RequestHead> waiting_head;
  std::string waiting_body;
  std::size_t body_length = 0;
  bool close_after = false;

  std::shared_ptr<HttpFront::Occupancy> occupancy;

  ~Connection() {
    if (occupancy) occupancy->leave(client);
    if (ssl) {
      ERR_clear_error();
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }

  std::size_t buffered() const { return in.size() - in_pos; }

  void set_blocking(bool on, std::chrono::seconds timeout) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    if (on) {
      timeval tv{static_cast<time_t>(timeout.count()), 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    blocking = on;
  }

  void consume(std::size_t n) {
    in_pos += n;
    if (in_pos == in.size()) {
      in.clear();
      in_pos = 0;
    }
  }

  Io read_some(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (ssl) {
      ERR_clear_error();
      int r = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
      if (r > 0) {
        got = static_cast<std::size_t>(r);
        return Io::data;
      }
      switch (SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ:
          return blocking ? Io::failed : Io::want_read;
        case SSL_ERROR_WANT_WRITE:
          return blocking ? Io::failed : Io::want_write;
        case SSL_ERROR_ZERO_RETURN:
          return Io::closed;
        default:
          return Io::failed;
      }
    }
    while (true) {
      ssize_t r = ::recv(fd, buffer, size, 0);
      if (r > 0) {
        got = static_cast<std::size_t>(r);
        return Io::data;
      }
      if (r == 0) return Io::closed;
      if (errno == EINTR) continue;
      return !blocking && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::want_read : Io::failed;
    }
  }

  Io write_some(const char* data, std::size_t size, std::size_t& put) {
    put = 0;
    if (ssl) {
      ERR_clear_error();
      int r = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
      if (r > 0) {
        put = static_cast<std::size_t>(r);
        return Io::data;
      }
      switch (SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ:
          return blocking ? Io::failed : Io::want_read;
        case SSL_ERROR_WANT_WRITE:
          return blocking ? Io::failed : Io::want_write;
        default:
          return Io::failed;
      }
    }
    while (true) {
      ssize_t r = ::send(fd, data, size, MSG_NOSIGNAL);
      if (r >= 0) {
        put = static_cast<std::size_t>(r);
        return Io::data;
      }
      if (errno == EINTR) continue;
      return !blocking && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::want_write : Io::failed;
    }
  }

  // Appends at least one byte to `in`, waiting up to `timeout` for each readiness.
  bool fill(std::chrono::milliseconds timeout) {
    char chunk[READ_CHUNK];
    while (true) {
      std::size_t got = 0;
      Io io = read_some(chunk, sizeof chunk, got);
      if (io == Io::data) {
        in.append(chunk, got);
        return true;
      }
      if (io == Io::closed || io == Io::failed) return false;
      if (!wait_for(fd, io == Io::want_read ? POLLIN : POLLOUT, timeout)) return false;
    }
  }

  bool write_all(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
    while (size > 0) {
      std::size_t put = 0;
      Io io = write_some(data, size, put);
      if (io == Io::data) {
        data += put;
        size -= put;
        continue;
      }
      if (io == Io::failed || io == Io::closed) return false;
      if (!wait_for(fd, io == Io::want_read ? POLLIN : POLLOUT, timeout)) return false;
    }
    return true;
  }
};

namespace {

// What cpp-httplib reads the request from and writes the answer to: first the bytes the event
// loop has buffered, then the socket, each wait bounded by the I/O time-out.
class FrontStream final : public httplib::Stream {
 public:
  FrontStream(HttpFront::Connection& c, const FrontLimits& limits) : c_(c), limits_(limits) {}

  bool failed() const { return failed_; }

  bool is_readable() const override {
    return c_.buffered() > 0 || (c_.ssl && SSL_pending(c_.ssl) > 0) ||
           wait_for(c_.fd, POLLIN, limits_.io_timeout);
  }

  bool is_writable() const override {
    return !failed_ && wait_for(c_.fd, POLLOUT, limits_.io_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (failed_) return -1;
    if (c_.budget != 0 && taken_ >= c_.budget) {
      // A chunked body past the cap: answer now and close, never taking the rest.
      std::string reply = refusal_text(limits_.body_too_large);
      c_.write_all(reply.data(), reply.size(), REFUSAL_WRITE_TIME);
      answered_ = true;
      failed_ = true;
      return -1;
    }
    if (c_.buffered() == 0 && !c_.fill(limits_.io_timeout)) {
      failed_ = true;
      return -1;
    }
    std::size_t n = std::min(size, c_.buffered());
    if (c_.budget != 0) n = std::min(n, c_.budget - taken_);
    std::memcpy(ptr, c_.in.data() + c_.in_pos, n);
    c_.consume(n);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // After our own answer, cpp-httplib's answer to the failed read goes nowhere.
    if (answered_) return static_cast<ssize_t>(size);
    if (failed_ || !c_.write_all(ptr, size, limits_.io_timeout)) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.remote_addr;
    port = c_.remote_port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local_addr;
    port = c_.local_port;
  }

  socket_t socket() const override { return c_.fd; }

 private:
  HttpFront::Connection& c_;
  const FrontLimits& limits_;
  std::size_t taken_ = 0;
  bool failed_ = false;
  bool answered_ = false;
};

Refusal plain_refusal(int status, const std::string& error) {
  return Refusal{status, "{\"ok\": false, \"error\": \"" + error + "\"}", {}};
}

// Whether `text`, a head or the part of one read so far, ends a line other than with CR LF. A
// CR at its very end may still be followed by its LF.
bool has_bare_line_end(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return true;
  }
  return false;
}

// Visible characters, blanks and tabs, and bytes past ASCII (a value's obs-text).
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool is_target(std::string_view s) {
  return !s.empty() && s.front() == '/' && std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7f;
  });
}

// Reads the head in `text` (CR LF line ends only, without its closing blank line) into `head`,
// its body's framing included; the refusal when it cannot be read exactly.
std::optional<Refusal> read_head(std::string_view text, RequestHead& head) {
  const Refusal malformed = plain_refusal(400, "malformed request head");
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return malformed;
  }
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  head.version = line.substr(sp2 + 1);
  if (!is_token(head.method) || !is_target(head.target) ||
      (head.version != "HTTP/1.1" && head.version != "HTTP/1.0")) {
    return malformed;
  }
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = text.find("\r\n", start);
    line = text.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      return plain_refusal(400, "folded header line in the request head");
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
        !is_field_value(line.substr(colon + 1))) {
      return malformed;
    }
    head.fields.emplace_back(line.substr(0, colon), without_ows(line.substr(colon + 1)));
  }

  std::vector<std::string_view> coding = head.values("Transfer-Encoding");
  std::vector<std::string_view> length = head.values("Content-Length");
  if (!coding.empty()) {
    if (coding.size() != 1 || !equal_ignoring_case(coding.front(), "chunked")) {
      return plain_refusal(501, "only the chunked transfer coding is understood");
    }
    if (!length.empty()) return plain_refusal(400, "Content-Length and Transfer-Encoding together");
    if (head.version == "HTTP/1.0") return plain_refusal(400, "a chunked body in HTTP/1.0");
    head.body.kind = BodyFraming::Kind::chunked;
  }
  if (!length.empty()) {
    std::string_view digits = length.front();
    bool fine =
        !digits.empty() && digits.size() <= 18 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (std::string_view other : length) fine = fine && other == digits;
    if (!fine) return plain_refusal(400, "malformed Content-Length");
    head.body.length = std::stoull(std::string(digits));
    head.body.kind = head.body.length > 0 ? BodyFraming::Kind::length : BodyFraming::Kind::none;
  }
  return std::nullopt;
}

// The body's Content-Encoding: zstd or gzip (one of them, once) is taken, and the field is
// renamed BODY_CODING_FIELD so that cpp-httplib hands the body on as it came (it would inflate
// gzip with no bound and pass zstd on unnamed); identity changes nothing; any other coding is
// refused, as it is by a server that takes none.
std::optional<Refusal> read_body_coding(RequestHead& head,
                                        std::optional<core::BodyCoding>& coding) {
  std::erase_if(head.fields,
                [](const auto& f) { return equal_ignoring_case(f.first, BODY_CODING_FIELD); });
  const std::vector<std::string_view> named = head.values("Content-Encoding");
  if (named.empty()) return std::nullopt;
  if (named.size() == 1 && equal_ignoring_case(named.front(), "identity")) return std::nullopt;
  if (named.size() == 1) coding = core::coding_named(named.front());
  if (!coding) {
    return plain_refusal(415, "request bodies are taken compressed with zstd or gzip only");
  }
  for (auto& field : head.fields) {
    if (equal_ignoring_case(field.first, "Content-Encoding")) {
      field = {BODY_CODING_FIELD, std::string(core::coding_name(*coding))};
    }
  }
  return std::nullopt;
}

// The head as the front read it, which is what cpp-httplib then reads.
std::string head_text(const RequestHead& head) {
  std::string out = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const auto& [name, value] : head.fields) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

}  // namespace

std::string_view RequestHead::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [field, value] : fields) {
    if (equal_ignoring_case(field, name)) out.push_back(value);
  }
  return out;
}

std::optional<std::string_view> RequestHead::value(std::string_view name) const {
  std::vector<std::string_view> all = values(name);
  if (all.size() != 1) return std::nullopt;
  return all.front();
}

HttpFront::HttpFront(FrontLimits limits, std::optional<TlsFiles> tls, Admit admit)
    : limits_(std::move(limits)),
      tls_(nullptr),
      admit_(std::move(admit)),
      occupancy_(std::make_shared<Occupancy>()) {
  if (tls) {
    tls_ = make_tls_context(*tls);
    tls_on_ = true;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    if (tls_) SSL_CTX_free(tls_);
    throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
  }
}

HttpFront::~HttpFront() {
  stop_front();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (tls_) SSL_CTX_free(tls_);
}

int HttpFront::bind_front(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int bound = 0;
  address_text(addr, bound);
  listen_fd_ = fd;
  // cpp-httplib ends a streamed answer once this no longer names a socket.
  svr_sock_ = fd;
  return bound;
}

void HttpFront::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

void HttpFront::notify_waiters() {
  waiters_notified_ = true;
  wake();
}

void HttpFront::stop_front() {
  {
    // Under the queue's lock: a worker between its look at the queue and its wait would
    // otherwise miss the news and sleep for good, and the front's end with it.
    std::lock_guard guard(queue_lock_);
    stopping_ = true;
  }
  svr_sock_ = INVALID_SOCKET;
  wake();
  queue_ready_.notify_all();
}

void HttpFront::run_front() {
  if (listen_fd_ < 0) throw std::runtime_error("the server is not bound");
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < limits_.workers; ++i) workers.emplace_back([this] { worker_loop(); });
  running_ = true;
  event_loop();
  {
    // The loop has set stopping_; every worker that looked at it before is waiting by now.
    std::lock_guard guard(queue_lock_);
  }
  queue_ready_.notify_all();
  for (std::thread& t : workers) t.join();
  {
    std::lock_guard guard(queue_lock_);
    admitted_.clear();
  }
  {
    std::lock_guard guard(back_lock_);
    handed_back_.clear();
  }
  running_ = false;
}

void HttpFront::worker_loop() {
  while (true) {
    std::unique_ptr<Connection> conn;
    {
      std::unique_lock lock(queue_lock_);
      queue_ready_.wait(lock, [&] { return stopping_ || !admitted_.empty(); });
      if (stopping_) return;
      conn = std::move(admitted_.front());
      admitted_.pop_front();
    }
    serve(std::move(conn));
  }
}

void HttpFront::serve(std::unique_ptr<Connection> conn) {
  bool keep = false;
  conn->set_blocking(true, limits_.io_timeout);
  {
    FrontStream stream(*conn, limits_);
    bool closed_by_client = false;
    bool ok = process_request(stream, stopping_, closed_by_client, nullptr);
    keep = ok && !closed_by_client && !stream.failed() && !stopping_;
  }
  // The request and its body are gone by now: the next large one may come in, and the memory
  // they took goes back to the system rather than staying with this worker's arena.
  if (conn->holds_large_slot) {
    conn->holds_large_slot = false;
    --large_in_use_;
    wake();
    ::malloc_trim(0);
  }
  if (!keep) return;
  conn->set_blocking(false, limits_.io_timeout);
  hand_back(std::move(conn));
}

void HttpFront::hand_back(std::unique_ptr<Connection> conn) {
  conn->state = Connection::State::head;
  conn->deadline = Clock::now() + limits_.head_deadline;
  conn->scanned = 0;
  conn->budget = 0;
  conn->large = false;
  conn->want_write = false;
  conn->try_now = true;
  {
    std::lock_guard guard(back_lock_);
    handed_back_.push_back(std::move(conn));
  }
  wake();
}

namespace {

enum class Step { wait, admitted, close };

}  // namespace

void HttpFront::event_loop() {
  std::vector<std::unique_ptr<Connection>> waiting;
  // Admitted with a large body, waiting for a slot; not read from meanwhile.
  std::deque<std::unique_ptr<Connection>> waiting_large;
  std::vector<pollfd> fds;
  Clock::time_point next_tick = Clock::now();

  auto dispatch = [&](std::unique_ptr<Connection> c) {
    {
      std::lock_guard guard(queue_lock_);
      admitted_.push_back(std::move(c));
    }
    queue_ready_.notify_one();
  };

  // Answers, stops sending, and reads what the client still sends for a moment before the
  // socket is closed.
  auto refuse = [](Connection& c, const Refusal& refusal) {
    std::string reply = refusal_text(refusal);
    c.write_all(reply.data(), reply.size(), REFUSAL_WRITE_TIME);
    if (c.ssl) {
      ERR_clear_error();
      SSL_shutdown(c.ssl);
    }
    ::shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.in_pos = 0;
    c.state = Connection::State::drain;
    c.want_write = false;
    c.deadline = Clock::now() + DRAIN_TIME;
    return Step::wait;
  };

  // Writes a waiting route's answer; the connection then waits for its next request head.
  auto answer_waiting = [&](Connection& c, const WaitRoute::Answer& answer) -> Step {
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                        (answer.status == 200 ? "OK" : reason_phrase(answer.status)) +
                        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(answer.json_body.size()) + "\r\n" +
                        (c.close_after ? "Connection: close\r\n" : "") + "\r\n" + answer.json_body;
    c.waiting_head.reset();
    c.waiting_body.clear();
    c.route = nullptr;
    if (!c.write_all(reply.data(), reply.size(), REFUSAL_WRITE_TIME) || c.close_after) {
      return Step::close;
    }
    c.state = Connection::State::head;
    c.deadline = Clock::now() + limits_.head_deadline;
    c.scanned = 0;
    c.want_write = false;
    c.try_now = c.buffered() > 0;
    return Step::wait;
  };

  // Asks a parked request's route whether its answer is ready.
  auto ask_waiting = [&](Connection& c, bool last) -> Step {
    WaitRoute::Step step = c.route->answer(*c.waiting_head, c.waiting_body, last);
    if (step.answer) return answer_waiting(c, *step.answer);
    if (last) {
      return answer_waiting(c, {500, plain_refusal(500, "no answer").json_body});
    }
    if (c.state == Connection::State::body) {
      c.state = Connection::State::parked;
      c.deadline = Clock::now() + step.wait;
    }
    return Step::wait;
  };

  // A waiting route's body, read in the loop; while parked, what the client sends is kept for
  // its next request, and its going away ends the wait.
  auto read_waiting = [&](Connection& c) -> Step {
    char chunk[16 * 1024];
    while (true) {
      if (c.state == Connection::State::body) {
        std::size_t have = std::min(c.buffered(), c.body_length - c.waiting_body.size());
        c.waiting_body.append(c.in.data() + c.in_pos, have);
        c.consume(have);
        if (c.waiting_body.size() == c.body_length) return ask_waiting(c, false);
      } else if (c.buffered() > limits_.max_head_bytes) {
        return Step::close;
      }
      std::size_t got = 0;
      Io io = c.read_some(chunk, sizeof chunk, got);
      if (io == Io::want_read || io == Io::want_write) {
        c.want_write = io == Io::want_write;
        return Step::wait;
      }
      if (io != Io::data) return Step::close;
      c.in.append(chunk, got);
    }
  };

  // Moves one connection on as far as it can go without waiting.
  auto advance = [&](Connection& c) -> Step {
    if (c.state == Connection::State::handshake) {
      ERR_clear_error();
      int r = SSL_accept(c.ssl);
      if (r != 1) {
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          c.want_write = e == SSL_ERROR_WANT_WRITE;
          return Step::wait;
        }
        return Step::close;
      }
      c.state = Connection::State::head;
    }
    if (c.state == Connection::State::drain) {
      char chunk[READ_CHUNK];
      while (true) {
        std::size_t got = 0;
        Io io = c.read_some(chunk, sizeof chunk, got);
        if (io == Io::want_read || io == Io::want_write) {
          c.want_write = io == Io::want_write;
          return Step::wait;
        }
        if (io != Io::data) return Step::close;
        c.drained += got;
        if (c.drained > DRAIN_BYTES) return Step::close;
      }
    }
    if (c.state == Connection::State::body || c.state == Connection::State::parked) {
      return read_waiting(c);
    }
    std::size_t end = std::string::npos;
    const Refusal bare_line_end =
        plain_refusal(400, "a line of the request head ends without CR LF");
    while (true) {
      std::string_view pending(c.in.data() + c.in_pos, c.buffered());
      std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
      end = pending.find("\r\n\r\n", from);
      if (end != std::string_view::npos) break;
      if (has_bare_line_end(pending.substr(from))) return refuse(c, bare_line_end);
      c.scanned = pending.size();
      if (pending.size() >= limits_.max_head_bytes) {
        return refuse(c, plain_refusal(431, "request head too large"));
      }
      char chunk[16 * 1024];
      std::size_t got = 0;
      std::size_t room = std::min(sizeof chunk, limits_.max_head_bytes - pending.size());
      Io io = c.read_some(chunk, room, got);
      if (io == Io::want_read || io == Io::want_write) {
        c.want_write = io == Io::want_write;
        return Step::wait;
      }
      if (io != Io::data) return Step::close;
      c.in.append(chunk, got);
    }

    const std::string_view whole(c.in.data() + c.in_pos, end + 4);
    if (has_bare_line_end(whole.substr(c.scanned >= 3 ? c.scanned - 3 : 0))) {
      return refuse(c, bare_line_end);
    }
    const std::string_view text = whole.substr(0, end);
    RequestHead head;
    head.remote_addr = c.remote_addr;
    head.client = c.client;
    std::optional<Refusal> refusal = read_head(text, head);
    if (!refusal) refusal = admit_(head);
    std::size_t max_body = limits_.max_body_bytes;
    std::size_t max_chunked = limits_.max_chunked_wire_bytes;
    for (const auto& [path, bytes] : limits_.larger_bodies) {
      if (!refusal && head.path() == path) {
        max_body = std::max(max_body, bytes);
        max_chunked = std::max(max_chunked, bytes + bytes / 16 + 65536);
      }
    }
    if (!refusal && head.body.kind == BodyFraming::Kind::length && head.body.length > max_body) {
      refusal = limits_.body_too_large;
    }
    std::optional<core::BodyCoding> coding;
    if (!refusal) refusal = read_body_coding(head, coding);
    const WaitRoute* route = nullptr;
    for (const WaitRoute& r : wait_routes_) {
      if (!refusal && head.path() == r.path && head.method == r.method) route = &r;
    }
    // A waiting route reads its small body in the loop itself, as it came.
    if (route && coding) {
      refusal = plain_refusal(415, std::string(head.path()) + " takes its body uncompressed");
    } else if (route && head.body.kind == BodyFraming::Kind::chunked) {
      refusal =
          plain_refusal(411, std::string(head.path()) + " takes a body with a Content-Length");
    } else if (route && head.body.length > route->max_body) {
      refusal = plain_refusal(413, std::string(head.path()) + " takes a body of at most " +
                                       std::to_string(route->max_body) + " bytes");
    }
    if (refusal) return refuse(c, *refusal);
    if (route) {
      c.consume(end + 4);
      c.route = route;
      c.body_length = head.body.length;
      c.waiting_body.clear();
      std::optional<std::string_view> connection = head.value("Connection");
      c.close_after = head.version == "HTTP/1.0"
                          ? !(connection && equal_ignoring_case(*connection, "keep-alive"))
                          : connection && equal_ignoring_case(*connection, "close");
      c.waiting_head = std::make_unique<RequestHead>(std::move(head));
      c.state = Connection::State::body;
      return read_waiting(c);
    }
    const bool chunked = head.body.kind == BodyFraming::Kind::chunked;
    std::string canonical = head_text(head);
    c.in.replace(c.in_pos, end + 4, canonical);
    c.budget = chunked ? canonical.size() + max_chunked : 0;
    // A compressed body may unfold to the cap: one of more than a few hundred kilobytes waits
    // for a slot as a large one does.
    const std::size_t large_from =
        coding ? limits_.large_body_bytes / CODED_GROWTH : limits_.large_body_bytes;
    c.large =
        chunked || (head.body.kind == BodyFraming::Kind::length && head.body.length > large_from);
    return Step::admitted;
  };

  // All connections are taken: the oldest waiting one of the client that holds the most goes,
  // if that client holds more than the newcomer's `mine`.
  auto make_room = [&](const std::string& newcomer, std::size_t mine) {
    std::string heaviest;
    std::size_t most = 0;
    {
      std::lock_guard guard(occupancy_->lock);
      for (const auto& c : waiting) {
        if (c->client == newcomer) continue;
        std::size_t held = occupancy_->held_by(c->client);
        if (held > most) {
          most = held;
          heaviest = c->client;
        }
      }
    }
    if (most <= mine + 1) return false;
    auto oldest = std::find_if(waiting.begin(), waiting.end(),
                               [&](const auto& c) { return c->client == heaviest; });
    waiting.erase(oldest);
    return true;
  };

  auto accept_all = [&] {
    while (true) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the next round tries again
      }
      int remote_port = 0;
      std::string remote = address_text(addr, remote_port);
      std::string client = client_of(addr);
      std::size_t mine = 0;
      bool full = false;
      {
        std::lock_guard guard(occupancy_->lock);
        mine = occupancy_->held_by(client);
        full = occupancy_->total >= limits_.max_connections;
      }
      if (mine >= limits_.max_per_client && remote != limits_.uncapped_address) {
        ::close(fd);
        continue;
      }
      if (full && !make_room(client, mine)) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->client = std::move(client);
      {
        std::lock_guard guard(occupancy_->lock);
        ++occupancy_->total;
        ++occupancy_->per_client[c->client];
      }
      c->occupancy = occupancy_;
      c->remote_addr = std::move(remote);
      c->remote_port = remote_port;
      sockaddr_storage local{};
      socklen_t local_len = sizeof local;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len);
      c->local_addr = address_text(local, c->local_port);
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      c->deadline = Clock::now() + limits_.head_deadline;
      if (tls_on()) {
        c->ssl = new_tls_session();
        if (!c->ssl) continue;
        SSL_set_fd(c->ssl, fd);
        c->state = Connection::State::handshake;
      }
      c->try_now = true;
      waiting.push_back(std::move(c));
    }
  };

  while (!stopping_) {
    {
      std::lock_guard guard(back_lock_);
      for (auto& c : handed_back_) waiting.push_back(std::move(c));
      handed_back_.clear();
    }

    Clock::time_point now = Clock::now();
    std::vector<std::unique_ptr<Connection>> still;
    fds.clear();
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({wake_fd_, POLLIN, 0});
    Clock::time_point next = now + std::chrono::seconds(1);
    for (auto& c : waiting) {
      fds.push_back({c->fd, static_cast<short>(c->want_write ? POLLOUT : POLLIN), 0});
      next = std::min(next, c->deadline);
    }
    bool any_now = std::any_of(waiting.begin(), waiting.end(), [](auto& c) { return c->try_now; });
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    int timeout = any_now ? 0 : static_cast<int>(std::clamp<long long>(wait_ms + 1, 0, 1000));
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (fds[1].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
    }

    // Move on what can move, answer what waited long enough or has news, drop what is done
    // or late.
    now = Clock::now();
    const bool notified = waiters_notified_.exchange(false);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      std::unique_ptr<Connection>& c = waiting[i];
      bool ready = c->try_now || fds[i + 2].revents != 0;
      c->try_now = false;
      Step step = Step::wait;
      if (ready) step = advance(*c);
      if (step == Step::wait && c->state == Connection::State::parked) {
        if (now >= c->deadline) {
          step = ask_waiting(*c, true);
        } else if (notified) {
          step = ask_waiting(*c, false);
        }
      }
      if (step == Step::wait && now >= c->deadline) step = Step::close;
      if (step == Step::admitted && c->large) {
        c->deadline = now + limits_.io_timeout;
        waiting_large.push_back(std::move(c));
      } else if (step == Step::admitted) {
        dispatch(std::move(c));
      } else if (step == Step::wait) {
        still.push_back(std::move(c));
      }
    }
    waiting.swap(still);
    still.clear();

    while (!waiting_large.empty() && large_in_use_ < limits_.large_body_slots) {
      ++large_in_use_;
      waiting_large.front()->holds_large_slot = true;
      dispatch(std::move(waiting_large.front()));
      waiting_large.pop_front();
    }
    // The oldest waits longest: those past their time are at the front.
    while (!waiting_large.empty() && now >= waiting_large.front()->deadline) {
      refuse(*waiting_large.front(), plain_refusal(503, "the server is busy, try again"));
      waiting.push_back(std::move(waiting_large.front()));
      waiting_large.pop_front();
    }

    if (fds[0].revents) accept_all();
    if (tick_ && now >= next_tick) {
      tick_();
      next_tick = now + std::chrono::seconds(1);
    }
  }
  stopping_ = true;
}

// A renewed certificate: sessions already made keep the context they were made with (each holds
// a reference to it), so open connections go on undisturbed and new ones get the new pair.
SSL_CTX* HttpFront::make_tls_context(const TlsFiles& files) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot make a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, files.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    unsigned long code = ERR_peek_last_error();
    char reason[256] = "";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    throw std::runtime_error("cannot use the certificate " + files.cert_file + " with the key " +
                             files.key_file + (reason[0] ? std::string(" (") + reason + ")" : ""));
  }
  return ctx;
}

void HttpFront::replace_tls(const TlsFiles& files) {
  if (!tls_on()) throw std::runtime_error("the server was started without TLS");
  SSL_CTX* fresh = make_tls_context(files);
  SSL_CTX* old = nullptr;
  {
    std::lock_guard guard(tls_lock_);
    old = tls_;
    tls_ = fresh;
  }
  SSL_CTX_free(old);
}

SSL* HttpFront::new_tls_session() {
  std::lock_guard guard(tls_lock_);
  return SSL_new(tls_);
}

}  // namespace tavorin::server
