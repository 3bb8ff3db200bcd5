// No program of ours leaves a session bus or a keyring daemon behind: tavorin-cli and the app
// started with a display (a private Xvfb) but without a session bus, then a look at every
// process that carries the children's home folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace tavorin::test {
namespace {

std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Leftover {
  int pid;
  std::string command;
};

// Every process whose environment holds exactly `entry` ("HOME=/tmp/..."): what a child
// started, directly or through a bus it autolaunched, carries its environment.
std::vector<Leftover> processes_with(const std::string& entry) {
  std::vector<Leftover> out;
  for (const auto& p : fs::directory_iterator("/proc")) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = read_text(p.path() / "environ");
    if (("\0" + env).find(std::string("\0", 1) + entry + std::string("\0", 1)) == std::string::npos)
      continue;
    std::string command = read_text(p.path() / "cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    out.push_back({std::stoi(name), command});
  }
  return out;
}

class NoSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    // Without dbus-launch nothing could autolaunch, and the test would prove nothing.
    if (std::system("command -v dbus-launch >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no dbus-launch (dbus-x11)";
    start_x_server();
    fs::create_directories(home());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path settings = dir_ / "appdata" / "tavorin";
    fs::create_directories(settings);
    std::ofstream(settings / ".installed") << "1";
    // A closed port: whatever deployment file this machine has, nothing leaves it.
    std::ofstream(settings / "config.json")
        << R"({"server": "http://127.0.0.1:9", "pc_name": "PC-T", "projects": {}})";
  }

  void TearDown() override {
    // Whatever was left behind goes with the test.
    for (const Leftover& l : processes_with("HOME=" + home().string())) ::kill(l.pid, SIGKILL);
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  void start_x_server() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path log_file() const { return dir_.path() / "appdata" / "tavorin" / "app.log"; }

  // A display, no session bus, a runtime folder without a bus socket, a home of the test's.
  EnvChanges env() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"HOME", home().string()},
            {"APPDATA", (dir_.path() / "appdata").string()},
            {"XDG_CONFIG_HOME", ""},
            {"QT_QPA_PLATFORM", "xcb"}};
  }

  void expect_nothing_left_behind() {
    for (const Leftover& l : processes_with("HOME=" + home().string()))
      ADD_FAILURE() << "left running: " << l.pid << " " << l.command;
    EXPECT_FALSE(fs::exists(home() / ".dbus")) << "a session bus was autolaunched";
    const std::string log = read_text(log_file());
    // The store's absence is told once for each thing it makes of the key (not read, kept in
    // memory only), never once per call.
    std::size_t told = 0;
    std::set<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Secret store unavailable") == std::string::npos) continue;
      EXPECT_NE(line.find("no D-Bus session bus"), std::string::npos) << line;
      const std::string message = line.substr(line.find(' ') + 1);
      EXPECT_TRUE(lines.insert(message).second) << "logged more than once:\n" << log;
      ++told;
    }
    EXPECT_GT(told, 0u) << log;
  }

  TempDir dir_;
  pid_t xvfb_ = -1;
  std::string display_;
};

TEST_F(NoSessionBus, TheCliLeavesNoBusAndNoKeyringRunning) {
  // "add" reads the stored key and saves one. No server answers it: what counts is what is
  // left behind, not the pauses of its requests.
  fs::create_directories(dir_.path() / "work" / "proj");
  const ProcessResult r = run_process(fast_pauses_cli_program(),
                                      {"add", (dir_.path() / "work" / "proj").string()}, env());
  ASSERT_NE(r.exit_code, -1) << "tavorin-cli did not end";
  expect_nothing_left_behind();
}

TEST_F(NoSessionBus, TheAppLeavesNoBusAndNoKeyringRunning) {
  const fs::path app = fs::path(TAVORIN_BINARY_DIR) / "src" / "app" / "tavorin";
  if (!fs::exists(app)) GTEST_SKIP() << "the desktop application is not built";
  {
    BackgroundProcess running(app, {"--minimized"}, env(), dir_.path() / "app.out");
    // The window, the tray and the first list are up once the list request has been made.
    for (int i = 0; i < 200 && read_text(log_file()).find("/projects") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(read_text(log_file()).find("/projects"), std::string::npos)
        << read_text(dir_.path() / "app.out");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(running.finished()) << read_text(dir_.path() / "app.out");
    running.stop();
  }
  expect_nothing_left_behind();
}

}  // namespace
}  // namespace tavorin::test
