// The tray icon that stands in for the hidden main window: its image, its menu and the hiding
// of the main window to it (TavorinApp::start_tray, on_close, on_minimize, _minimize_to_tray).
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace tavorin::app {

// What the icon's menu does besides stopping the icon; each is posted to the UI thread.
struct TrayActions {
  std::function<void()> show_window;         // "Apri Tavorin" and a click on the icon
  std::function<void()> sync_now;            // "Sync ora"
  std::function<void()> open_settings;       // "Impostazioni"
  std::function<void()> quit;                // "Esci": the core stops its work and ends the window
  std::function<void()> toggle_pause;        // "Pausa" / "Riprendi"
  std::function<std::string()> pause_label;  // which of the two it reads when the menu opens
};

// One icon named "tavorin" with the tooltip "Tavorin" and its menu: "Apri Tavorin" (the
// default item, in bold, also run by a left click), "Sync ora", "Pausa" (or "Riprendi" while
// paused), "Impostazioni", a separator, "Esci". The icon
// stops itself (leaves the tray, then deletes itself) on "Apri Tavorin" and "Esci".
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // Shows a new icon owned by `owner`; nullptr when the platform has no tray.
  static TrayIcon* start(QObject* owner, TrayActions actions);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  bool stopped() const { return stopped_; }

  // The menu's items.
  void open_window();
  void sync_now();
  void toggle_pause();
  void open_settings();
  void quit_app();

  // Removes the icon from the tray; the object goes at the next turn of the event loop.
  void stop();

 private:
  TrayIcon(QObject* owner, TrayActions actions);

  TrayActions actions_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  bool stopped_ = false;
};

}  // namespace tavorin::app
