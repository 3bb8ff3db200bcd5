// The front-end port as the Win32 windows implement it: each member goes straight to the
// window or the dialog that does it. A test derives from it to answer the modal dialogs itself.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_win32/ui_queue.h"
#include "appcore/front_end.h"

namespace tavorin::app_win32 {

class MainWindow;
class WinApp;

// Workers keep the port alive after the WinApp has gone, so it owns the UI queue, and it names
// the WinApp only on the UI thread while the window lives (`app` is null once it has gone).
class WinFrontEnd : public appcore::FrontEnd {
 public:
  WinFrontEnd(WinApp* owner, std::shared_ptr<UiQueue> ui_queue)
      : queue(std::move(ui_queue)), app(owner) {}
  std::shared_ptr<UiQueue> queue;
  WinApp* app;

  void post(std::function<void()> fn) override { queue->post(std::move(fn)); }
  void show_rows(const std::vector<appcore::ListRow>& rows) override;
  void set_status(const std::string& text) override;
  void set_summary(const std::string& text) override;
  void set_progress(const std::optional<appcore::SyncProgress>& progress) override;
  void show_settings(const appcore::SettingsForm& form) override;
  void show_history(const appcore::HistoryForm& form) override;
  void set_pc_name(const std::string& pc_name) override;
  void info(const std::string& title, const std::string& text) override;
  void error(const std::string& title, const std::string& text) override;
  bool yes_no(const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title,
                                           const std::string& start_dir) override;
  appcore::RemovalChoice ask_removal(const std::string& name, bool local) override;
  std::optional<appcore::OptionsChoice> ask_options(const appcore::OptionsForm& form) override;
  bool open_in_desktop(const std::string& path) override;
  void show_window() override;
  bool hide_window() override;
  void quit() override;

 protected:
  MainWindow* window();
  // The main window's handle, the owner of every dialog; null once it has gone.
  HWND owner();
};

}  // namespace tavorin::app_win32
