// The user's actions on projects: adding a folder (button and --add), "Sync ora", importing
// the selected server project, removing the selected project. The checks, dialogs and message
// boxes run on the UI thread; the long work runs on a worker (project_jobs.h) whose results
// come back through the window's posting.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "app/project_jobs.h"
#include "core/settings.h"

class QWidget;

namespace tavorin {

// What the actions need of the main window (TavorinApp gives it).
class ActionWindow {
 public:
  virtual ~ActionWindow() = default;
  virtual QWidget* window() = 0;  // parent of the dialogs and message boxes
  // The project name of the first selected row of the list, if any.
  virtual std::optional<std::string> selected_project() = 0;
  virtual void set_status(const std::string& text) = 0;  // UI thread
  virtual void refresh_all() = 0;                        // UI thread
  // From any thread: runs `fn` on the UI thread, in posting order.
  virtual void post(std::function<void()> fn) = 0;
};

class ProjectActions : private ActionHost {
 public:
  ProjectActions(Config& cfg, ProcessSyncLock& lock, ActionWindow& window);

  // The command line as QCoreApplication::arguments() gives it (the program first): acts only
  // on "--add <folder>" as the first two arguments after the program.
  void handle_argv(const QStringList& arguments);
  // The --add action for one folder; also what a second start hands to the running program.
  void add_from_command_line(const std::string& folder);

  void add_folder();       // "+ Aggiungi cartella"
  void sync_all_now();     // "Sync ora", button and tray
  void import_selected();  // "Importa selezionato"
  void remove_project();   // "Rimuovi"

  // The directory chooser (title, start folder); "" when cancelled. QFileDialog by default;
  // tests put a chooser of their own here.
  using DirectoryChooser =
      std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
  void set_directory_chooser(DirectoryChooser chooser) { choose_directory_ = std::move(chooser); }

 private:
  void post(std::function<void()> fn) override { window_.post(std::move(fn)); }
  void set_status(const std::string& text) override { window_.set_status(text); }
  void refresh_all() override { window_.refresh_all(); }
  void show_info(const std::string& title, const std::string& text) override;

  // Adds {path: folder, last_sync: now} under `name` and saves; false when the save failed
  // (reported in the log and the status; the entry stays in memory).
  bool add_entry(const std::string& name, const std::string& folder);
  void remove_entry(const std::string& name);
  bool save_or_report();
  bool is_configured(const std::string& name) const;

  Config& cfg_;
  ProcessSyncLock& lock_;
  ActionWindow& window_;
  DirectoryChooser choose_directory_;
};

}  // namespace tavorin
