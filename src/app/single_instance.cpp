// The app lock file and the local socket of a settings directory.
#include "app/single_instance.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <thread>

#include "appcore/instance_message.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/platform.h"

namespace tavorin::app {

namespace {

constexpr qint64 MAX_MESSAGE = static_cast<qint64>(appcore::MAX_INSTANCE_MESSAGE);

QByteArray ack() {
  return QByteArray(appcore::INSTANCE_ACK.data(),
                    static_cast<qsizetype>(appcore::INSTANCE_ACK.size()));
}

}  // namespace

std::string SingleInstance::socket_name(const std::filesystem::path& settings_dir) {
  const std::string key = core::absolute_path(settings_dir).string();
  const std::string name = "tavorin-" + core::md5_hex(key).substr(0, 16);
#ifndef _WIN32
  // The user's private runtime folder, where no other user can take the name first; the
  // shared temporary folder (Qt's choice for a bare name) only when there is none.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string path = (std::filesystem::path(runtime) / name).string();
    if (path.size() < 100 && std::filesystem::is_directory(runtime)) return path;
  }
#endif
  return name;
}

SingleInstance::SingleInstance(core::LockFile lock, QLocalServer* server)
    : lock_(std::move(lock)), server_(server) {}

SingleInstance::~SingleInstance() {
  delete server_;
}

std::unique_ptr<SingleInstance> SingleInstance::try_claim(
    const std::filesystem::path& settings_dir) {
  std::optional<core::LockFile> lock =
      core::LockFile::try_acquire(settings_dir / core::APP_LOCK_FILE);
  if (!lock) return nullptr;

  const QString name = QString::fromStdString(socket_name(settings_dir));
  auto* server = new QLocalServer();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, no other instance listens: a socket left by one that crashed is stale.
  QLocalServer::removeServer(name);
  if (!server->listen(name))
    core::log::warning("Single instance: cannot listen on " + name.toStdString() + ": " +
                       server->errorString().toStdString());

  std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(*lock), server));
  SingleInstance* self = instance.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [self, server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [self, socket] {
        if (appcore::second_starts_refused()) {
          socket->abort();
          return;
        }
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > MAX_MESSAGE) socket->abort();
          return;
        }
        const QByteArray line = socket->readLine(MAX_MESSAGE);
        std::optional<std::vector<std::string>> args =
            appcore::parse_instance_message(line.toStdString());
        if (!args) {
          core::log::warning("Single instance: unreadable message");
          socket->abort();
          return;
        }
        socket->write(ack());
        socket->flush();
        self->deliver(std::move(*args));
      });
    }
  });
  return instance;
}

void SingleInstance::set_handler(Handler handler) {
  handler_ = std::move(handler);
  std::vector<std::vector<std::string>> waiting;
  waiting.swap(waiting_);
  for (auto& args : waiting) handler_(args);
}

void SingleInstance::deliver(std::vector<std::string> args) {
  if (handler_) {
    handler_(args);
  } else {
    waiting_.push_back(std::move(args));
  }
}

bool SingleInstance::forward(const std::filesystem::path& settings_dir,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds patience) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socket_name(settings_dir)));
  const int wait_ms = static_cast<int>(patience.count());
  if (!socket.waitForConnected(wait_ms)) return false;
  const std::optional<std::string> line = appcore::instance_message(args);
  if (!line) return false;
  socket.write(QByteArray::fromStdString(*line));
  if (!socket.waitForBytesWritten(wait_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(wait_ms)) return false;
  }
  return socket.readLine() == ack();
}

std::unique_ptr<SingleInstance> SingleInstance::claim_or_forward(
    const std::filesystem::path& settings_dir, const std::vector<std::string>& args,
    std::chrono::milliseconds patience, bool& forwarded) {
  forwarded = false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (auto instance = try_claim(settings_dir)) return instance;
    if (forward(settings_dir, args, std::chrono::milliseconds(2000))) {
      forwarded = true;
      return nullptr;
    }
    // The holder is starting (not listening yet) or ending (lock about to go): try again.
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavorin::app
