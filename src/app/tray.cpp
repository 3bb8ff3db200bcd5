// Tray image, tray icon with its menu, and hiding the main window to the tray.
#include "app/tray.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <string>

#include "core/constants.h"
#include "core/log.h"

namespace tavorin {

namespace {

// Inclusive edge test of a point against the directed edge a->b, in integer arithmetic:
// the sign of the cross product, 0 meaning on the edge.
long long edge(int ax, int ay, int bx, int by, int px, int py) {
  return static_cast<long long>(bx - ax) * (py - ay) - static_cast<long long>(by - ay) * (px - ax);
}

// Whether a pixel centre lies in the triangle or on its border (either winding).
bool in_triangle(int x, int y, int x0, int y0, int x1, int y1, int x2, int y2) {
  const long long e0 = edge(x0, y0, x1, y1, x, y);
  const long long e1 = edge(x1, y1, x2, y2, x, y);
  const long long e2 = edge(x2, y2, x0, y0, x, y);
  const bool has_negative = e0 < 0 || e1 < 0 || e2 < 0;
  const bool has_positive = e0 > 0 || e1 > 0 || e2 > 0;
  return !(has_negative && has_positive);
}

void post_to_ui(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace

QImage draw_tray_image() {
  constexpr int size = 64;
  QImage image(size, size, QImage::Format_RGBA8888);
  image.fill(QColor(0, 0, 0, 0));

  // The box (4, 4)-(60, 60) includes both corner pixels: 57 pixels across, centre (32, 32).
  // A pixel belongs to the disc when its centre lies within half the box width of the
  // centre; the outline is the outer 3 pixels of that disc.
  const double centre = 32.0;
  const double outer = 57.0 / 2.0;
  const double inner = outer - 3.0;
  const QColor green(76, 175, 80, 255);
  const QColor white(255, 255, 255, 255);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x - centre;
      const double dy = y - centre;
      const double d2 = dx * dx + dy * dy;
      if (d2 <= outer * outer) image.setPixelColor(x, y, d2 <= inner * inner ? green : white);
    }
  }

  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (in_triangle(x, y, 22, 20, 42, 32, 22, 32) || in_triangle(x, y, 42, 44, 22, 32, 42, 32))
        image.setPixelColor(x, y, white);
    }
  }
  return image;
}

TrayIcon::TrayIcon(QObject* owner, std::atomic<bool>& running, TrayActions actions)
    : QObject(owner), running_(running), actions_(std::move(actions)) {
  menu_ = new QMenu();
  QAction* open = menu_->addAction(QStringLiteral("Apri Tavorin"));
  QAction* sync = menu_->addAction(QStringLiteral("Sync ora"));
  menu_->addSeparator();
  QAction* quit = menu_->addAction(QStringLiteral("Esci"));
  menu_->setDefaultAction(open);
  connect(open, &QAction::triggered, this, [this] { open_window(); });
  connect(sync, &QAction::triggered, this, [this] { sync_now(); });
  connect(quit, &QAction::triggered, this, [this] { quit_app(); });

  icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(draw_tray_image())), this);
  icon_->setObjectName(QStringLiteral("tavorin"));
  icon_->setToolTip(QString::fromUtf8(APP_NAME.data(), static_cast<int>(APP_NAME.size())));
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) open_window();
  });
  // The menu has no QObject parent (a context menu must be a top-level widget); it goes with
  // the icon.
  connect(this, &QObject::destroyed, menu_, &QObject::deleteLater);
}

TrayIcon* TrayIcon::start(QObject* owner, std::atomic<bool>& running, TrayActions actions) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto* tray = new TrayIcon(owner, running, std::move(actions));
  tray->icon_->show();
  return tray;
}

void TrayIcon::stop() {
  if (stopped_) return;
  stopped_ = true;
  icon_->hide();
  deleteLater();
}

void TrayIcon::open_window() {
  if (stopped_) return;
  stop();
  if (actions_.show_window) post_to_ui(actions_.show_window);
}

void TrayIcon::sync_now() {
  if (stopped_) return;
  if (actions_.sync_now) post_to_ui(actions_.sync_now);
}

void TrayIcon::quit_app() {
  if (stopped_) return;
  stop();
  running_ = false;
  if (actions_.destroy_window) post_to_ui(actions_.destroy_window);
}

TrayHider::TrayHider(QWidget* window, std::atomic<bool>& running, TrayActions actions)
    : QObject(window), window_(window), running_(running), actions_(std::move(actions)) {
  // "Esci" destroys the window; the close that this may send must not hide it again.
  auto destroy = std::move(actions_.destroy_window);
  actions_.destroy_window = [this, destroy] {
    quitting_ = true;
    if (destroy) destroy();
  };
  auto show = std::move(actions_.show_window);
  actions_.show_window = [this, show] {
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    if (show) show();
  };
  window_->installEventFilter(this);
}

bool TrayHider::tray_available() const {
  return !tray_forced_off_ && QSystemTrayIcon::isSystemTrayAvailable();
}

TrayIcon* TrayHider::start_tray() {
  if (!tray_available()) return nullptr;
  return TrayIcon::start(this, running_, actions_);
}

bool TrayHider::hide_to_tray() {
  if (current_ && !current_->stopped()) {
    // An icon already stands for the window (the hide's own unmap, a second request).
    window_->hide();
    return true;
  }
  TrayIcon* icon = start_tray();
  if (!icon) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      log::warning("No system tray available: the window is minimised to the taskbar instead");
    if (!window_->isMinimized()) window_->showMinimized();
    return false;
  }
  current_ = icon;
  window_->hide();
  if (window_->isVisible()) throw std::runtime_error("the main window could not be hidden");
  return true;
}

void TrayHider::on_close() {
  try {
    hide_to_tray();
  } catch (const std::exception&) {
    running_ = false;
    quitting_ = true;
    if (actions_.destroy_window) actions_.destroy_window();
  }
}

void TrayHider::on_minimize() {
  try {
    hide_to_tray();
  } catch (const std::exception&) {
  }
}

void TrayHider::minimize_to_tray() {
  try {
    hide_to_tray();
  } catch (const std::exception&) {
  }
}

bool TrayHider::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::Close && !quitting_) {
    event->ignore();
    on_close();
    return true;
  }
  if (event->type() == QEvent::WindowStateChange && window_->isMinimized() && tray_available()) {
    // Hide after the state change has been carried out, not in the middle of it.
    QTimer::singleShot(0, this, [this] {
      if (window_->isMinimized() && window_->isVisible()) on_minimize();
    });
  }
  return false;
}

}  // namespace tavorin
