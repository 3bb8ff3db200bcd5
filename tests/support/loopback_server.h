// A cpp-httplib server on an ephemeral loopback port, under the test's control: the test adds
// its routes, points a client at url(), and reads back the requests it got.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavorin::test {

class LoopbackServer {
 public:
  using Clock = std::chrono::steady_clock;

  // One request as the server saw it.
  struct Seen {
    std::string method, path, query_app_only, body;
    httplib::Headers headers;
    Clock::time_point at;
    int remote_port = 0;  // one per connection
  };

  // Plain HTTP, or the server given (an httplib::SSLServer for HTTPS). Throws
  // std::runtime_error when no loopback port can be bound.
  explicit LoopbackServer(
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // Clients keep their connections: a short keep-alive bounds what a kept one costs, and the
    // destructor ends those still open at once.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(100);
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard guard(lock_);
      seen_.push_back({req.method, req.path, req.get_param_value("app_only"), req.body, req.headers,
                       Clock::now(), req.remote_port});
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_->stop();
    end_kept_connections();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }
  std::string url(const char* scheme = "http", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
  }
  int port() const { return port_; }

  // The requests seen so far. Recording happens just after the reply is sent, so this waits a
  // little for at least `at_least` of them.
  std::vector<Seen> seen(size_t at_least = 0) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard guard(lock_);
        if (seen_.size() >= at_least) return seen_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  // A worker of the server waits on a connection the client keeps for its next request, until
  // the keep-alive time has passed; the stopping server wants no more requests, so its side of
  // every such connection (a socket whose own port is the server's) is shut down, which ends
  // the wait. The client finds the connection closed and makes a new one next time.
  void end_kept_connections() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      try {
        fd = std::stoi(entry.path().filename().string());
      } catch (const std::exception&) {
        continue;
      }
      sockaddr_in own{};
      socklen_t length = sizeof own;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) continue;
      if (own.sin_family != AF_INET || ntohs(own.sin_port) != port_) continue;
      sockaddr_in peer{};
      length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<Seen> seen_;
};

// A URL where nothing listens: a port that was just bound and released.
inline std::string closed_server_url() {
  std::string url;
  {
    LoopbackServer gone;
    url = gone.url();
  }
  return url;
}

}  // namespace tavorin::test
