// Running tavorin-cli and tavorin-server as child processes, with their own environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavorin::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed at the time limit
  std::string out;
  std::string err;
};

// Environment changes over the test's own: a value sets the variable, "" removes it.
using EnvChanges = std::map<std::string, std::string>;

// Runs `program` with `args` to its end, at most `limit` (then it is killed).
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const EnvChanges& env,
                          std::chrono::seconds limit = std::chrono::seconds(60));

// A child that runs in the background until it is stopped (SIGTERM) or the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const EnvChanges& env, const std::filesystem::path& out_file);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Whether it has ended by itself; fills the exit code when it has.
  bool finished();
  // Waits for its end, at most `limit`; then kills it. Returns the exit code (-1 when killed).
  int wait(std::chrono::seconds limit);
  void stop();

 private:
  int pid_ = -1;
  int exit_code_ = -1;
  bool done_ = false;
};

// A child whose standard input, output and error are a new pseudo-terminal.
class TerminalProcess {
 public:
  TerminalProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const EnvChanges& env);
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Reads the terminal until `text` has appeared or `limit` has passed; whether it appeared.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
  // Reads to the end and waits for the child, at most `limit`; the exit code, -1 when killed.
  int finish(std::chrono::seconds limit);
  const std::string& output() const { return output_; }

 private:
  // Reads what is there within `wait`; false once the terminal is closed.
  bool read_some(std::chrono::milliseconds wait);

  int pid_ = -1;
  int master_ = -1;
  bool finished_ = false;
  std::string output_;
};

std::filesystem::path cli_program();
// The same program with its request pauses at a fiftieth of their length (fast_pauses_cli.cpp).
std::filesystem::path fast_pauses_cli_program();
std::filesystem::path server_program();

}  // namespace tavorin::test
