// Fixtures of the update tests: a loopback HTTP server under the test's control, a temporary
// folder, and a log file that the test reads back.
#pragma once

#include "../support/temp_dir.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/loopback_server.h"
#include "core/log.h"

namespace tavorin::test {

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
