// The one interface between the app core and a front end (the Qt window on Linux, the Win32
// window on Windows): everything the core asks of a toolkit, and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appcore/settings_form.h"

namespace tavorin::appcore {

// What colours a row's text: a project of this PC, one only on the server, one just imported,
// one whose last sync failed or left files behind; plain for the rest.
enum class RowTag { plain, local, server, imported, error };

// One row of the main window's project list, with every cell already in its shown form.
struct ListRow {
  std::string name;       // "Progetto"; also the row's identity for the selection
  std::string state;      // "Stato": "Sincronizzato", "Errore", "Sul server (...)", ...
  std::string size;       // "Peso": "1.2 MB", or "-"
  std::string last_sync;  // "Ultima sync": "01/05 10:00", or "-"
  std::string path;       // "Percorso": the folder, or "Da importare"
  RowTag tag = RowTag::plain;
  // Tooltips: a cell shows its whole text as its tooltip (a column may be too narrow for it),
  // except where one of these is set.
  std::string state_tooltip;      // the cause of the last failed sync
  std::string last_sync_tooltip;  // the full stamp "2024-05-01 10:00"
};

// What the status bar's progress bar shows of the running sync job: files and bytes it has moved
// of those the listings said must move, the bar's position and the text beside it.
struct SyncProgress {
  std::int64_t files_done = 0, files_planned = 0;
  std::int64_t bytes_done = 0, bytes_planned = 0;
  int percent = 0;   // 0 to 100: by bytes, or by files when no bytes are planned
  std::string text;  // "12/40 file, 3.1 MB di 9.8 MB"
  bool operator==(const SyncProgress&) const = default;
};

// The answer of the removal dialog. `list_only` is offered only for a project of this PC.
enum class RemovalChoice { cancel, list_only, also_server };
// The dialog's default button (Enter), the choice that loses nothing: from the list only for a
// project of this PC, else cancel; never the deletion from the server.
inline RemovalChoice safe_removal_choice(bool local) {
  return local ? RemovalChoice::list_only : RemovalChoice::cancel;
}

// The project options window's switches: as the server holds them when it opens, as chosen when
// it is saved.
struct OptionsChoice {
  bool gitignore = false;
  bool deletions = false;
  bool operator==(const OptionsChoice&) const = default;
};
struct OptionsForm {
  std::string name;  // the project
  OptionsChoice now;
  // False for a server that cannot hold deletions (an older one): the switch stays off and
  // cannot be turned on, and a line says why.
  bool deletions_offered = true;
};

// A file of the "Cronologia" window's upper list: one with earlier versions, or deleted.
struct HistoryFileRow {
  std::string category;  // with `path`, the row's identity
  std::string path;
  std::string shown;  // "File": the path, session data after "claude-data:"
  std::string state;  // "Stato": "eliminato", "3 versioni"
  std::string date;   // "Data": of its newest version or its deletion
};

// A version of the window's lower list.
struct HistoryVersionRow {
  std::int64_t id = 0;
  std::string date;  // "Data"
  std::string size;  // "Dimensione"
  std::string pc;    // "PC": the PC that pushed it
  std::string note;  // "Nota": "attuale", "eliminato il ... da ...", or ""
};

// What the history window of a front end works through; see FrontEnd::show_history. Each
// member runs its request on a worker and gives its answer to `done` on the UI thread, possibly
// after the window has closed (it must guard itself). A message that is not empty is a failure
// (or, with rows, a note) to show in the window.
struct HistoryForm {
  std::string title;  // "Cronologia di '{n}'"
  std::string note;   // what the history keeps and what restoring does
  std::function<void(
      std::function<void(const std::vector<HistoryFileRow>& rows, const std::string& message)>)>
      load_files;
  std::function<void(
      const HistoryFileRow& file,
      std::function<void(const std::vector<HistoryVersionRow>& rows, const std::string& message)>)>
      load_versions;
  // Puts version `id` of the file back (0: the newest before the current one, or the deleted
  // file); `done` gets the sentence to show.
  std::function<void(const HistoryFileRow& file, std::int64_t id,
                     std::function<void(const std::string& message)>)>
      restore;
};

// What the core needs of its front end.
//
// Threads: post() may be called from any thread. Every other member is called on the UI thread
// only, from the core's own UI-thread code or from a closure the core posted. The core never
// calls into the front end while it holds a lock of its own.
//
// Lifetime: the core keeps the front end by std::shared_ptr, and so do the closures it posts
// from worker threads, which may outlive the window. Once the main window is gone, post() must
// drop what it is given (never run it, never block); the other members may then do nothing.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Runs `fn` on the UI thread at a later turn of its event loop, one closure at a time, in
  // posting order (FIFO across all threads). Never runs `fn` inside the call, never blocks on
  // the UI thread. Qt: a queued invocation on the main window; Win32: PostMessageW and a queue.
  virtual void post(std::function<void()> fn) = 0;

  // Replaces the main list's rows by `rows`, in the given order (the core sorts and filters).
  // The rows selected before stay selected by name (the list is made anew at every auto-sync).
  virtual void show_rows(const std::vector<ListRow>& rows) = 0;

  // Shows `text` in the main window's status line, visible at once even when the UI thread
  // stays busy right after (repaint now, not at the next idle turn). It holds the last outcome
  // (a sync, an import, an error) until something newer replaces it.
  virtual void set_status(const std::string& text) = 0;
  // Shows `text` in the list's own field of the status bar, beside the status line: the
  // summary "2 locali | ..." or "Aggiornamento lista...", which never replaces an outcome.
  virtual void set_summary(const std::string& text) = 0;
  // Shows the progress bar of the status bar at `progress`, with its text beside it; no value
  // hides both. The core calls it with each change while a sync job moves data, and with no
  // value once the job has ended (an idle window shows no bar).
  virtual void set_progress(const std::optional<SyncProgress>& progress) = 0;

  // Modal message boxes over the main window: information, error, and a question whose
  // answer is true for "Yes". They return when the user has closed the box.
  virtual void info(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;
  virtual bool yes_no(const std::string& title, const std::string& text) = 0;

  // The folder chooser, starting in `start_dir` ("" for the toolkit's choice). The chosen
  // folder as UTF-8 text, or no value when the user cancels.
  virtual std::optional<std::string> choose_folder(const std::string& title,
                                                   const std::string& start_dir) = 0;

  // The modal removal dialog for project `name`: "Rimuovi '{name}'", "Solo dalla lista" only
  // when `local`, "Elimina anche dal server", "Annulla". Closing it counts as cancel.
  virtual RemovalChoice ask_removal(const std::string& name, bool local) = 0;

  // The modal options window of project `form.name`, "Opzioni di '{name}'": a check box per
  // option, each with the line that says what it does (text::OPTION_*), "Salva" and "Annulla".
  // The switches as they are on "Salva"; no value on "Annulla" or when closed.
  virtual std::optional<OptionsChoice> ask_options(const OptionsForm& form) = 0;

  // The modal settings window "Impostazioni" with `form.initial` in its four fields (the key
  // masked), "Prova connessione", "Salva" and "Annulla". "Salva" calls form.save and closes
  // the window only when it returns ""; otherwise the window shows the message and stays.
  // "Prova connessione" calls form.test and shows its sentence when it comes. Returns when the
  // window has closed.
  virtual void show_settings(const SettingsForm& form) = 0;

  // The modal "Cronologia" window of a project: above, `form.load_files`'s files (File, Stato,
  // Data), loaded when it opens; below, the selected file's versions (Data, Dimensione, PC,
  // Nota), loaded on each selection; the note; "Ripristina", which restores the selected version
  // (or, with none selected, the file's default one) and then loads both lists again; "Chiudi".
  // A message from the form shows in the window's own status line. Returns when it has closed.
  virtual void show_history(const HistoryForm& form) = 0;

  // Brings the main window back in its normal state, in front, and removes the tray icon that
  // stood for it, if any.
  virtual void show_window() = 0;
  // Hides the main window to the tray (the icon appears); where there is no tray it minimises
  // the window to the taskbar instead. False only when the window could not be hidden at all,
  // and the core then quits, since a window that ignores closing must not trap the user.
  virtual bool hide_window() = 0;
  // Opens `path` (a file or a folder, UTF-8) in the program the desktop has for it: a text
  // viewer for the log, the file manager for a folder. Returns at once; false when the desktop
  // could not open it.
  virtual bool open_in_desktop(const std::string& path) = 0;
  // Shows this PC's name in the header ("PC: {pc_name}"). The core calls it once the main window
  // is open and again after each save of the settings window, which may have changed the name.
  virtual void set_pc_name(const std::string& pc_name) = 0;
  // Ends the front end: the main window goes at the next turn of the event loop and the event
  // loop ends with it, also when a message box or a menu of the window is open. The core has
  // cleared its `running` flag first: a front end never calls this itself, it asks App::quit.
  virtual void quit() = 0;
};

}  // namespace tavorin::appcore
