// The connection layer of tavorin-server, in front of cpp-httplib. cpp-httplib bounds each
// single read of a request by a time-out but neither the whole request head nor the TLS
// handshake, and grows a line of the head without limit; a client that trickles bytes or
// sends nothing would hold one of its workers for ever, and one long line would fill the
// memory. So the front accepts connections, runs the TLS handshake and reads every request
// head itself, in one event loop that holds no worker, under one total deadline and a size
// cap. The front's reading of the head is the only one: a head it cannot read exactly (a bare
// line feed or carriage return, a folded line, a field that is not a token and a value) is
// refused, it decides the body's framing, and cpp-httplib is handed the head as the front read
// it. Only a request whose head is complete and that `admit` lets in reaches a worker, where
// cpp-httplib reads the body, routes and answers; between requests a kept-alive connection
// waits in the event loop again, not on a worker.
//
// Connections are counted per client (an IPv4 address, or the /64 network of an IPv6 one): one
// client holds at most `max_per_client` of them, and when all are taken a newcomer's arrival
// closes the oldest waiting connection of the client that holds the most, if that is more
// than the newcomer holds. Large bodies are read a few at a time: a request admitted with one
// waits, holding no worker, until one of `large_body_slots` is free.
//
// A waiting route (a long poll) is answered by the event loop itself: its small body is read
// there, and the connection stays in the loop, holding no worker, until its answer is ready.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tavorin::server {

// A request body compressed with a coding the front takes (zstd, gzip) reaches cpp-httplib and
// the routes still coded, with its Content-Encoding renamed to this field; the routes decode it
// under the body cap. A client's own field of this name is dropped.
inline constexpr const char* BODY_CODING_FIELD = "X-Body-Coding";

// How the body of a request is delimited, as the front read it from the head.
struct BodyFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // for `length`; a Content-Length of 0 is `none`
};

// The request line and header fields of one request, as the client sent them.
struct RequestHead {
  std::string method;
  std::string target;  // path and query, undecoded
  std::string version;
  std::string remote_addr;
  // What per-client limits count by: the IPv4 address, or the /64 network of an IPv6 address.
  std::string client;
  std::vector<std::pair<std::string, std::string>> fields;
  BodyFraming body;

  // The path part of the target, undecoded.
  std::string_view path() const;
  // The value of every field of this name (case-insensitive), in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // The value of the only field of this name; no value when there is none.
  std::optional<std::string_view> value(std::string_view name) const;
};

// An answer given instead of reading the request: the connection is closed after it, and the
// body the client may have started to send is never buffered.
struct Refusal {
  int status = 400;
  std::string json_body;
  std::vector<std::pair<std::string, std::string>> fields;  // such as Retry-After
};

struct FrontLimits {
  // From the connection's arrival (or the end of its previous request) to a complete request
  // head, the TLS handshake included.
  std::chrono::milliseconds head_deadline{10000};
  std::size_t max_head_bytes = 32 * 1024;
  // Connections open at once, waiting for a head or being served. cpp-httplib refuses sockets
  // past FD_SETSIZE, so this stays well below 1024.
  std::size_t max_connections = 512;
  // Connections one client may hold open at once; past it its new connection is closed.
  std::size_t max_per_client = 32;
  // A remote address (a reverse proxy's) whose connections that cap does not count.
  std::string uncapped_address;
  std::size_t workers = 16;
  // Each read or write once a request is admitted.
  std::chrono::seconds io_timeout{60};
  // The largest body taken; a declared length past it is refused from the head.
  std::size_t max_body_bytes = 0;
  // Paths that take a larger body than max_body_bytes, and how large (a chunked one that
  // much and its framing).
  std::vector<std::pair<std::string, std::size_t>> larger_bodies;
  // Wire bytes a chunked body may take (its framing included); the decoded body is checked
  // against the real cap by the handlers.
  std::size_t max_chunked_wire_bytes = 0;
  Refusal body_too_large;
  // A body declared longer than this, or chunked, is large: at most `large_body_slots` such
  // requests are read and served at once; the others wait up to `io_timeout` for a slot.
  std::size_t large_body_bytes = 8 * 1024 * 1024;
  std::size_t large_body_slots = 2;
};

// A request the event loop answers itself, so that a client may wait long for its answer while
// holding no worker. Its body (Content-Length framed, at most `max_body` bytes) is read in the
// loop once the head was admitted; `answer` is then called on the loop with the head and the
// body: at the arrival (`last` false), after every notify_waiters() (`last` false), and at the
// end of the wait it asked for (`last` true: it must answer then). It must not block.
struct WaitRoute {
  struct Answer {
    int status = 200;
    std::string json_body;
  };
  struct Step {
    std::optional<Answer> answer;       // none: wait
    std::chrono::milliseconds wait{0};  // from the arrival; read from the first step only
  };
  std::string method = "POST";
  std::string path;
  std::size_t max_body = 64 * 1024;
  std::function<Step(const RequestHead& head, std::string_view body, bool last)> answer;
};

class HttpFront : public httplib::Server {
 public:
  using Admit = std::function<std::optional<Refusal>(const RequestHead&)>;

  struct TlsFiles {
    std::string cert_file;  // PEM, the certificate chain
    std::string key_file;   // PEM
  };
  // With `tls`, every connection speaks TLS 1.2 or later. Throws std::runtime_error when the
  // certificate or the key cannot be used.
  HttpFront(FrontLimits limits, std::optional<TlsFiles> tls, Admit admit);
  ~HttpFront() override;
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and listens; port 0 takes any free port. Returns the port, or -1 when the address
  // cannot be bound.
  int bind_front(const std::string& host, int port);
  // Serves until stop_front(); returns once the event loop and every worker have ended.
  void run_front();
  // Called on the event loop about once a second while it runs; set before run_front().
  void on_tick(std::function<void()> tick) { tick_ = std::move(tick); }
  // Requests of this method and path are answered as WaitRoute says; set before run_front().
  void add_wait_route(WaitRoute route) { wait_routes_.push_back(std::move(route)); }
  // Asks every waiting request's `answer` again, soon, on the loop. Any thread.
  void notify_waiters();
  // Stops accepting, closes waiting connections, lets running requests finish. Any thread.
  void stop_front();
  bool front_running() const { return running_; }
  // Serves new connections with this certificate and key from now on; connections already
  // open keep theirs. Throws std::runtime_error, saying why, when the pair cannot be used (or
  // the front was made without TLS): the pair in use then stays. Any thread.
  void replace_tls(const TlsFiles& files);

  struct Connection;

 private:
  void event_loop();
  void worker_loop();
  void serve(std::unique_ptr<Connection> conn);
  void hand_back(std::unique_ptr<Connection> conn);
  void wake();
  static SSL_CTX* make_tls_context(const TlsFiles& files);
  bool tls_on() const { return tls_on_; }
  SSL* new_tls_session();

  struct Occupancy;

  FrontLimits limits_;
  std::mutex tls_lock_;  // guards tls_, which replace_tls swaps
  SSL_CTX* tls_;
  bool tls_on_ = false;
  Admit admit_;
  std::function<void()> tick_;
  std::vector<WaitRoute> wait_routes_;
  std::atomic<bool> waiters_notified_{false};
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> running_{false};
  // Open connections, per client; a connection may outlive the front's loop.
  std::shared_ptr<Occupancy> occupancy_;
  std::atomic<std::size_t> large_in_use_{0};
  std::atomic<bool> stopping_{false};

  std::mutex queue_lock_;
  std::condition_variable queue_ready_;
  std::deque<std::unique_ptr<Connection>> admitted_;
  std::mutex back_lock_;
  std::vector<std::unique_ptr<Connection>> handed_back_;
};

}  // namespace tavorin::server
