// win_notify on a real session bus against a notification server that the test runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "shell/notify.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace tavorin::shell {

// Runs win_notify against a fake notification server on a private D-Bus session bus and checks
// what arrives there. The bus must be running, and its address in the environment, before Qt first
// touches the session bus, so SetUp starts it ahead of start_server and win_notify.
// NotificationServer lives on ServerThread and appends each request, stamped with its arrival
// time, to a Calls object owned by the fixture. The test body reads the same object from its own
// thread, so both sides take its mutex. Failures of win_notify are checked through the log file
// that SetUp opens.
struct NotifyCall {
  QString app_name;
  uint replaces_id;
  QString app_icon, summary, body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout;
  uint id;
  Clock::time_point at;
};

struct CloseCall {
  uint id;
  Clock::time_point at;
};

struct Calls {
  std::mutex lock;
  std::vector<NotifyCall> notify;
  std::vector<CloseCall> close;
};

// org.freedesktop.Notifications as a desktop's notification server offers it.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit NotificationServer(Calls& calls) : calls_(calls) {}

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    std::lock_guard guard(calls_.lock);
    // The counter starts at 40 and is raised first, so the first notification gets 41 and the
    // second 42. Ids are distinct and never 0 here, which lets the test pair a CloseNotification
    // with its Notify.
    uint id = ++next_id_;
    calls_.notify.push_back({app_name, replaces_id, app_icon, summary, body, actions, hints,
                             expire_timeout, id, Clock::now()});
    return id;
  }
  void CloseNotification(uint id) {
    std::lock_guard guard(calls_.lock);
    calls_.close.push_back({id, Clock::now()});
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }

 private:
  Calls& calls_;
  uint next_id_ = 40;
};

// The server on a connection and a thread of its own, as another process would be.
class ServerThread : public QThread {
 public:
  explicit ServerThread(Calls& calls) : calls_(calls) {}
  // run() sets this once whether registration worked or not, so the waiter in start_server is
  // released on failure too.
  std::promise<bool> ready;

 protected:
  void run() override {
    bool ok = false;
    {
      // The inner block ends the connection object and the server before disconnectFromBus drops
      // the connection by name.
      QDBusConnection bus =
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
      // Built inside run(), so the object belongs to this thread and its slots are served by the
      // exec() below.
      NotificationServer server(calls_);
      // The object is registered before the service name, so a client that sees the name also
      // finds the object. A failed step skips the later ones.
      ok = bus.isConnected() &&
           bus.registerObject("/org/freedesktop/Notifications", &server,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.Notifications");
      ready.set_value(ok);
      if (ok) exec();
      bus.unregisterService("org.freedesktop.Notifications");
      bus.unregisterObject("/org/freedesktop/Notifications");
    }
    QDBusConnection::disconnectFromBus("notification-server");
  }

 private:
  Calls& calls_;
};

namespace {

std::vector<std::string> log_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  // A file that cannot be opened gives no lines, the same as an empty one.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Notify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc and uses argv later, so both must outlive this
    // function.
    static int argc = 1;
    static char name[] = "test_shell_notify";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  // Each test process gets a session bus of its own, so that tests that run at the same time
  // never meet each other's server, and one that starts no services, so that no installed
  // notification daemon answers in its place. Qt reads the address at its first use of the bus.
  static void start_private_bus() {
    const fs::path config =
        fs::temp_directory_path() / ("tavorin-notify-bus-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    // With --fork the daemon detaches, so pclose returns instead of waiting for the bus to end.
    // The address and the pid come out on standard output as two lines, in the order they are read
    // below.
    const std::string command = "dbus-daemon --config-file='" + config.string() +
                                "' --fork --nosyslog --print-address=1 --print-pid=1 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return;
    char address[512] = {}, pid[32] = {};
    bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    pclose(out);
    fs::remove(config);
    if (!ok) return;
    std::string a = address;
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
    // Only reached on success. The early returns above leave the pid at 0, which SetUp turns into
    // a skip.
    bus_pid() = std::atoi(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  }
  static int& bus_pid() {
    static int pid = 0;
    return pid;
  }
  static void TearDownTestSuite() {
    // kill with pid 0 would signal the test's own process group, so nothing is sent when no bus
    // was started.
    if (bus_pid() > 0) kill(bus_pid(), SIGTERM);
  }

  void SetUp() override {
    // The bus is started by the first test and reused by later ones in the same process.
    if (!bus_pid()) start_private_bus();
    if (!bus_pid()) GTEST_SKIP() << "cannot start a private session bus (dbus-daemon)";
    log_file =
        fs::temp_directory_path() / ("tavorin-notify-" + std::to_string(::getpid()) + ".log");
    fs::remove(log_file);
    core::log::open(log_file);
    core::log::set_stderr_copy(false);
  }

  void TearDown() override {
    // Null in tests that never call start_server. Otherwise the thread must have ended before the
    // fixture goes, because a QThread must not be destroyed while running and the server still
    // refers to calls.
    if (server) {
      server->quit();
      server->wait();
    }
    // Moves logging off the file before it is removed.
    core::log::open("/dev/null");
    std::error_code ec;
    fs::remove(log_file, ec);
  }

  void start_server() {
    server = std::make_unique<ServerThread>(calls);
    std::future<bool> ready = server->ready.get_future();
    server->start();
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(ready.get()) << "cannot register the test's notification server";
  }

  Calls calls;
  std::unique_ptr<ServerThread> server;
  fs::path log_file;
};

TEST_F(Notify, NotifyArgumentsAndTheCloseFiveSecondsLater) {
  start_server();
  // "è" is one code point of two bytes: the cuts count code points.
  std::string title;
  // 70 code points in 140 bytes. A cut at 63 bytes would keep 31 characters and half of another,
  // while the expected summary has 63 whole ones.
  for (int i = 0; i < 70; ++i) title += "\xC3\xA8";
  const std::string message(300, 'm');
  win_notify(title, message);
  win_notify("Server offline", "Il server non risponde", false);
  // One second short of the five, so both notifications must have arrived and neither may be
  // closed yet.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  {
    std::lock_guard guard(calls.lock);
    ASSERT_EQ(calls.notify.size(), 2u);
    const NotifyCall& info = calls.notify[0];
    EXPECT_EQ(info.app_name, "Tavorin");
    EXPECT_EQ(info.replaces_id, 0u);
    EXPECT_EQ(info.app_icon, "dialog-information");
    EXPECT_EQ(info.summary, QString(63, QChar(0xE8)));
    EXPECT_EQ(info.body, QString(255, QChar('m')));
    EXPECT_TRUE(info.actions.isEmpty());
    EXPECT_TRUE(info.hints.isEmpty());
    EXPECT_EQ(info.expire_timeout, 5000);
    const NotifyCall& warning = calls.notify[1];
    EXPECT_EQ(warning.app_icon, "dialog-warning");
    EXPECT_EQ(warning.summary, "Server offline");
    EXPECT_EQ(warning.body, "Il server non risponde");
    EXPECT_TRUE(calls.close.empty()) << "closed before its five seconds";
  }
  // Polls for up to about six seconds more (120 times 50 ms). The lock is released before each
  // sleep so that the server thread can record the closes.
  for (int i = 0; i < 120; ++i) {
    {
      std::lock_guard guard(calls.lock);
      if (calls.close.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard guard(calls.lock);
  ASSERT_EQ(calls.close.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const NotifyCall& n = calls.notify[i];
    // Matched by id, since the two closes may arrive in either order.
    auto it = std::find_if(calls.close.begin(), calls.close.end(),
                           [&](const CloseCall& c) { return c.id == n.id; });
    ASSERT_NE(it, calls.close.end()) << "no CloseNotification for id " << n.id;
    // Half a second of slack for delays in delivery between the two time stamps.
    EXPECT_GE(it->at - n.at, std::chrono::milliseconds(4500));
  }
  EXPECT_TRUE(log_lines(log_file).empty());
}

TEST_F(Notify, NoServerGivesOneErrorLine) {
  // No server was started and the private bus starts none, so the call has to fail. The log is
  // read straight afterwards, so the line must be written before win_notify returns.
  win_notify("Titolo", "Messaggio");
  const auto lines = log_lines(log_file);
  ASSERT_EQ(lines.size(), 1u);
  // Guards the substr(9) below, which drops the nine characters that the log puts before the
  // message.
  ASSERT_GT(lines[0].size(), 9u);
  EXPECT_EQ(lines[0].substr(9).rfind("Notification error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("org.freedesktop.Notifications"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tavorin::shell

#include "test_notify.moc"
