// Linux: arguments as they are, isatty, SIGINT and SIGTERM through sigwait, and /proc/self/io.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "cli/console.h"

namespace tavorin::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

// The signals are blocked in every thread (threads inherit the mask), and one thread takes them.
void on_stop_request(std::function<void()> stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, stop = std::move(stop)] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    stop();
  }).detach();
}

IoCounters process_io_counters() {
  IoCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:")
      c.read_bytes = value;
    else if (key == "wchar:")
      c.written_bytes = value;
  }
  return c;
}

}  // namespace tavorin::cli
