// The tray icon that stands in for the hidden main window, and the hiding of that window to
// the tray on close, on minimise and at a --minimized start.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tavorin {

// The icon's image: 64 x 64 RGBA, transparent, a green circle with a 3-pixel white outline in
// the box (4, 4)-(60, 60), and two white triangles that form the "play" parallelogram
// (22, 20), (42, 32), (42, 44), (22, 32). Every pixel is decided exactly (no anti-aliasing),
// so the image is the same on every platform.
QImage draw_tray_image();

// What the icon's menu does besides stopping the icon; each runs on the UI thread.
struct TrayActions {
  std::function<void()> show_window;     // "Apri Tavorin" and a click on the icon
  std::function<void()> sync_now;        // "Sync ora"
  std::function<void()> destroy_window;  // the last step of "Esci": ends the event loop
};

// One icon with its menu: "Apri Tavorin" (default, bold), "Sync ora", a separator, "Esci".
// The icon stops itself (leaves the tray and deletes itself) on "Apri Tavorin" and "Esci".
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // Shows a new icon owned by `owner`; nullptr when the platform has no tray.
  static TrayIcon* start(QObject* owner, std::atomic<bool>& running, TrayActions actions);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  bool stopped() const { return stopped_; }

  // The menu items, for the platform's own tray and for tests.
  void open_window();
  void sync_now();
  void quit_app();

 private:
  TrayIcon(QObject* owner, std::atomic<bool>& running, TrayActions actions);
  void stop();

  std::atomic<bool>& running_;
  TrayActions actions_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  bool stopped_ = false;
};

// Hides the main window to the tray. It watches the window's close request and its being
// minimised itself (an event filter), so the window class needs no code of its own for it.
//
// Without a tray (a bare X server has none) a hidden window could never be reached again, so
// the window is minimised to the taskbar instead, and one log line says why.
class TrayHider : public QObject {
  Q_OBJECT

 public:
  // `quit_now`: ends the program at once (clears `running` and destroys the window); used when
  // a close request cannot hide the window.
  TrayHider(QWidget* window, std::atomic<bool>& running, TrayActions actions);

  // The window's close request: hide to the tray; when that fails, the program ends.
  void on_close();
  // The window became minimised: hide to the tray; failures leave the window as it is.
  void on_minimize();
  // Hides to the tray whatever the window's state (the --minimized start, 100 ms after start).
  void minimize_to_tray();

  // The icon shown right now, or nullptr.
  TrayIcon* current_icon() const { return current_; }

  // Test seam: pretend that the platform has no tray.
  void set_tray_available_for_tests(bool available) { tray_forced_off_ = !available; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Starts the icon and withdraws the window; false when there is no tray (window minimised
  // to the taskbar instead). Throws when hiding fails otherwise.
  bool hide_to_tray();
  TrayIcon* start_tray();
  bool tray_available() const;

  QWidget* window_;
  std::atomic<bool>& running_;
  TrayActions actions_;
  QPointer<TrayIcon> current_;
  bool tray_forced_off_ = false;
  bool quitting_ = false;
};

}  // namespace tavorin
