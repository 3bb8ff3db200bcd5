// Fixtures of the update tests: a loopback HTTP server under the test's control, a temporary
// folder, and a log file that the test reads back.
#pragma once

#include "../support/temp_dir.h"

#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/log.h"

namespace tavorin::test {

class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return server_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sends the program's log to a file of its own and reads back the messages, without the
// "%H:%M:%S " time stamps.
class CapturedLog {
 public:
  explicit CapturedLog(const std::filesystem::path& file) : file_(file) { core::log::open(file_); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(file_));
    for (std::string line; std::getline(in, line);)
      out.push_back(line.size() > 9 ? line.substr(9) : line);
    return out;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace tavorin::test
