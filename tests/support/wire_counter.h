// A loopback TCP relay that counts the bytes crossing it in each direction, to measure what a
// sync really moves over the network (headers, JSON and Base64 included). Linux only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavorin::test {

class WireCounter {
 public:
  // Relays connections made to url() to 127.0.0.1:`target_port`.
  explicit WireCounter(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("the wire counter cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~WireCounter() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard guard(lock_);
    for (std::thread& t : relays_) t.join();
    ::close(listener_);
  }
  WireCounter(const WireCounter&) = delete;
  WireCounter& operator=(const WireCounter&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Bytes sent towards the server, and back from it, since the start.
  std::uint64_t up() const { return up_; }
  std::uint64_t down() const { return down_; }
  std::uint64_t total() const { return up_ + down_; }

 private:
  static constexpr int TICK_MS = 20;

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, TICK_MS) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      std::lock_guard guard(lock_);
      relays_.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  // Moves bytes both ways until either side closes.
  void relay(int client, int server) {
    std::vector<char> buffer(256 * 1024);
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stop_) {
      if (::poll(p, 2, TICK_MS) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(p[i].fd, buffer.data(), buffer.size());
        if (got <= 0) {
          open = false;
          break;
        }
        (i == 0 ? up_ : down_) += static_cast<std::uint64_t>(got);
        for (ssize_t done = 0; done < got;) {
          const ssize_t put =
              ::write(p[1 - i].fd, buffer.data() + done, static_cast<std::size_t>(got - done));
          if (put <= 0) {
            open = false;
            break;
          }
          done += put;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> up_{0}, down_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> relays_;
};

}  // namespace tavorin::test
