// fork/exec with redirected output and a time limit.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavorin::test {
namespace {

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The argument and environment arrays execve takes, with the texts they point into.
struct ExecLine {
  ExecLine(const std::filesystem::path& program, const std::vector<std::string>& args,
           const EnvChanges& env)
      : env_text(environment_with(env)), argv_text{program.string()} {
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> env_text, argv_text;
  std::vector<char*> envp, argv;
};

int spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
          const EnvChanges& env, const std::filesystem::path& out_file,
          const std::filesystem::path& err_file) {
  ExecLine line(program, args, env);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_in < 0 || out < 0 || err < 0) _exit(126);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(line.argv[0], line.argv.data(), line.envp.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `limit` for the child; kills it past the limit. The exit code, or -1.
int wait_child(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const EnvChanges& env,
                          std::chrono::seconds limit) {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path() /
              ("tavorin-cli-run-" + std::to_string(rd()) + std::to_string(rd()));
  auto out_file = base;
  out_file += ".out";
  auto err_file = base;
  err_file += ".err";
  int pid = spawn(program, args, env, out_file, err_file);
  ProcessResult r;
  r.exit_code = wait_child(pid, limit);
  r.out = slurp(out_file);
  r.err = slurp(err_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return r;
}

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const EnvChanges& env,
                                     const std::filesystem::path& out_file) {
  auto err_file = out_file;
  err_file += ".err";
  pid_ = spawn(program, args, env, out_file, err_file);
}

BackgroundProcess::~BackgroundProcess() {
  stop();
}

bool BackgroundProcess::finished() {
  if (done_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    done_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return done_;
}

int BackgroundProcess::wait(std::chrono::seconds limit) {
  if (!done_) {
    exit_code_ = wait_child(pid_, limit);
    done_ = true;
  }
  return exit_code_;
}

void BackgroundProcess::stop() {
  if (done_ || pid_ < 0) return;
  kill(pid_, SIGTERM);
  wait(std::chrono::seconds(10));
}

TerminalProcess::TerminalProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, const EnvChanges& env) {
  ExecLine line(program, args, env);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    execve(line.argv[0], line.argv.data(), line.envp.data());
    _exit(127);
  }
}

TerminalProcess::~TerminalProcess() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalProcess::read_some(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the child has closed its side
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool TerminalProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!read_some(std::chrono::milliseconds(50))) return output_.find(text) != std::string::npos;
  }
  return true;
}

int TerminalProcess::finish(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && read_some(std::chrono::milliseconds(50))) {
  }
  finished_ = true;
  return wait_child(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(deadline - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration(0))));
}

std::filesystem::path cli_program() {
  return std::filesystem::path(TAVORIN_BINARY_DIR) / "src" / "cli" / "tavorin-cli";
}

std::filesystem::path fast_pauses_cli_program() {
  return std::filesystem::path(TAVORIN_BINARY_DIR) / "tests" / "cli" / "tavorin-cli-fast-pauses";
}

std::filesystem::path server_program() {
  return std::filesystem::path(TAVORIN_BINARY_DIR) / "src" / "server" / "tavorin-server";
}

}  // namespace tavorin::test
