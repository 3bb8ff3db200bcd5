// The front-end port as the Qt window implements it: each member goes straight to the widget
// or the dialog that does it. A test derives from it to answer the modal dialogs itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui_queue.h"
#include "appcore/front_end.h"

namespace tavorin::app {

class TavorinApp;

// Workers only post; the closures run on the UI thread while the main window lives, so naming
// the application there is safe.
class QtFrontEnd : public appcore::FrontEnd {
 public:
  explicit QtFrontEnd(TavorinApp* app) : app_(app) {}
  std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();

  void post(std::function<void()> fn) override { queue->post(std::move(fn)); }
  void show_rows(const std::vector<appcore::ListRow>& rows) override;
  void set_status(const std::string& text) override;
  void set_summary(const std::string& text) override;
  void set_progress(const std::optional<appcore::SyncProgress>& progress) override;
  void info(const std::string& title, const std::string& text) override;
  void error(const std::string& title, const std::string& text) override;
  bool yes_no(const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title,
                                           const std::string& start_dir) override;
  appcore::RemovalChoice ask_removal(const std::string& name, bool local) override;
  std::optional<appcore::OptionsChoice> ask_options(const appcore::OptionsForm& form) override;
  void show_settings(const appcore::SettingsForm& form) override;
  void show_history(const appcore::HistoryForm& form) override;
  bool open_in_desktop(const std::string& path) override;
  void set_pc_name(const std::string& pc_name) override;
  void show_window() override;
  bool hide_window() override;
  void quit() override;

 protected:
  TavorinApp* app_;
};

}  // namespace tavorin::app
