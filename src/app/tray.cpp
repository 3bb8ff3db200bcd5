// The tray icon and hiding the main window to it.
#include "app/tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <stdexcept>

#include "app/main_window.h"
#include "app/tavorin_app.h"
#include "app/tray_image.h"
#include "appcore/texts.h"
#include "core/constants.h"
#include "core/local_time.h"
#include "core/log.h"

namespace tavorin::app {

namespace {

// Posted to the icon's owner, the main window: once that is gone the closure is dropped with
// it, so an action never runs against an application that has ended.
void post_to_ui(QObject* owner, const std::function<void()>& fn) {
  if (!fn) return;
  QObject* target = owner != nullptr ? owner : QCoreApplication::instance();
  QMetaObject::invokeMethod(target, fn, Qt::QueuedConnection);
}

// The icon that stands for the window right now, if any.
TrayIcon* live_icon(QObject* root) {
  for (TrayIcon* icon : root->findChildren<TrayIcon*>())
    if (!icon->stopped()) return icon;
  return nullptr;
}

}  // namespace

TrayIcon::TrayIcon(QObject* owner, TrayActions actions)
    : QObject(owner), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("tavorin"));
  menu_ = new QMenu();
  QAction* open = menu_->addAction(QString::fromUtf8(appcore::text::TRAY_OPEN));
  QAction* sync = menu_->addAction(QString::fromUtf8(appcore::text::TRAY_SYNC));
  QAction* pause = menu_->addAction(QString::fromUtf8(appcore::text::PAUSE_BUTTON));
  pause->setObjectName(QStringLiteral("pause"));
  QAction* settings = menu_->addAction(QString::fromUtf8(appcore::text::SETTINGS_BUTTON));
  menu_->addSeparator();
  QAction* quit = menu_->addAction(QString::fromUtf8(appcore::text::TRAY_QUIT));
  menu_->setDefaultAction(open);
  connect(open, &QAction::triggered, this, [this] { open_window(); });
  connect(sync, &QAction::triggered, this, [this] { sync_now(); });
  connect(pause, &QAction::triggered, this, [this] { toggle_pause(); });
  // The pause may have been turned in the window since the icon came.
  connect(menu_, &QMenu::aboutToShow, this, [this, pause] {
    if (actions_.pause_label) pause->setText(QString::fromStdString(actions_.pause_label()));
  });
  connect(settings, &QAction::triggered, this, [this] { open_settings(); });
  connect(quit, &QAction::triggered, this, [this] { quit_app(); });

  icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(tray_qimage())), this);
  icon_->setToolTip(
      QString::fromUtf8(core::APP_NAME.data(), static_cast<int>(core::APP_NAME.size())));
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) open_window();
  });
  // A context menu is a top-level widget without a QObject parent; it goes with the icon.
  connect(this, &QObject::destroyed, menu_, &QObject::deleteLater);
}

TrayIcon* TrayIcon::start(QObject* owner, TrayActions actions) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto* tray = new TrayIcon(owner, std::move(actions));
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
  post_to_ui(parent(), actions_.show_window);
}

void TrayIcon::sync_now() {
  if (stopped_) return;
  post_to_ui(parent(), actions_.sync_now);
}

void TrayIcon::toggle_pause() {
  if (stopped_) return;
  post_to_ui(parent(), actions_.toggle_pause);
}

void TrayIcon::open_settings() {
  if (stopped_) return;
  post_to_ui(parent(), actions_.open_settings);
}

void TrayIcon::quit_app() {
  if (stopped_) return;
  stop();
  post_to_ui(parent(), actions_.quit);
}

// Without a tray a withdrawn window could never be reached again: it is minimised to the
// taskbar instead.
bool TavorinApp::hide_to_tray() {
  if (root == nullptr) return false;
  if (live_icon(root) == nullptr) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      static std::atomic<bool> said{false};
      if (!said.exchange(true))
        core::log::warning(
            "No system tray: the window is minimised to the taskbar instead of hidden");
      if (!root->isMinimized()) root->showMinimized();
      return false;
    }
    start_tray();
  }
  root->hide();
  if (root->isVisible()) throw std::runtime_error("the main window could not be hidden");
  return true;
}

void TavorinApp::start_tray() {
  if (root == nullptr) return;
  TrayIcon* icon =
      TrayIcon::start(root, TrayActions{[this] { show_window(); }, [this] { core_->sync_now(); },
                                        [this] { core_->open_settings(); },
                                        [this] { core_->quit(); }, [this] { toggle_pause(); },
                                        [this] { return std::string(core_->pause_label()); }});
  if (icon && !tray_tip_.empty()) icon->icon()->setToolTip(QString::fromStdString(tray_tip_));
}

void TavorinApp::note_status_for_tray(const std::string& text) {
  tray_tip_ = appcore::text::tray_tooltip(text, core::local_time_text("%H:%M"));
  if (root == nullptr) return;
  if (TrayIcon* icon = live_icon(root)) icon->icon()->setToolTip(QString::fromStdString(tray_tip_));
}

void TavorinApp::on_minimize() {
  // The window tells of its minimising in the middle of the state change: hide once that is
  // done, and only if it is still minimised then. Without a tray it stays in the taskbar.
  if (root == nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  QTimer::singleShot(0, root, [this] {
    if (root == nullptr || !root->isMinimized() || !root->isVisible()) return;
    try {
      hide_to_tray();
    } catch (const std::exception&) {
    }
  });
}

void TavorinApp::show_window() {
  if (root == nullptr) return;
  // A second start asks for the window while an icon may stand for it.
  if (TrayIcon* icon = live_icon(root)) icon->stop();
  root->showNormal();
  root->raise();
  root->activateWindow();
}

}  // namespace tavorin::app
