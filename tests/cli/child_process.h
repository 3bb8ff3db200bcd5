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

std::filesystem::path cli_program();
std::filesystem::path server_program();

}  // namespace tavorin::test
