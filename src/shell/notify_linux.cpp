// Notifications through org.freedesktop.Notifications on the session bus, closed after 5 s.
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "shell/code_points.h"
#include "shell/notify.h"

namespace tavorin::shell {
namespace {

// Sends one notification over the session bus and takes it back five seconds later. The calling
// thread sends Notify and waits for the reply, whose id a detached thread then uses for
// CloseNotification. Failures up to the start of that thread end in one log line; the outcome of
// the close is dropped.
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

// A server that is registered but does not answer must not hold the caller for long.
constexpr int CALL_TIMEOUT_MS = 3000;

std::string describe(const QDBusMessage& reply) {
  return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

}  // namespace

void win_notify(const std::string& title, const std::string& message, bool icon_info) {
  try {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      // The bus may give no error text; a fixed one then keeps the log line from ending without a
      // cause.
      QString why = bus.lastError().message();
      throw std::runtime_error(why.isEmpty() ? "no session bus" : why.toStdString());
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Notify");
    // Order and types are those of the Notify signature: 0u, the id to replace, must stay unsigned
    // and asks for a new notification; the closing 5000 is the expiry in milliseconds.
    notify << QStringLiteral("Tavorin") << 0u
           << (icon_info ? QStringLiteral("dialog-information") : QStringLiteral("dialog-warning"))
           << QString::fromStdString(core::first_code_points(title, 63))
           << QString::fromStdString(core::first_code_points(message, 255)) << QStringList()
           << QVariantMap() << 5000;
    QDBusMessage reply = bus.call(notify, QDBus::Block, CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage) throw std::runtime_error(describe(reply));
    // Checked first because constFirst needs a list that is not empty.
    if (reply.arguments().isEmpty()) throw std::runtime_error("Notify returned no id");
    const uint id = reply.arguments().constFirst().toUInt();

    // Captures the id by value, since the thread outlives this call and its locals.
    std::thread cleanup([id] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      QDBusMessage close =
          QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "CloseNotification");
      close << id;
      // A notification the server already took away, or a server gone: nothing to do.
      QDBusConnection::sessionBus().call(close, QDBus::Block, CALL_TIMEOUT_MS);
    });
    // Destroying a thread that is still joinable would terminate the program.
    cleanup.detach();
  } catch (const std::exception& e) {
    core::log::error(std::string("Notification error: ") + e.what());
  }
}

}  // namespace tavorin::shell
