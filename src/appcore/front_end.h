// The one interface between the app core and a front end (the Qt window on Linux, the Win32
// window on Windows): everything the core asks of a toolkit, and nothing else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::appcore {

// One row of the main window's project list, with every cell already in its shown form.
struct ListRow {
  std::string name;       // "Progetto"; also the row's identity for the selection
  std::string state;      // "Stato": "Sincronizzato", "Non trovato", "Sul server (...)"
  std::string size;       // "Peso": "1.2 MB", or "-"
  std::string last_sync;  // "Ultima sync": "2024-05-01 10:00", or "-"
  std::string path;       // "Percorso": the folder, or "Da importare"
  std::string tag;        // the row's text colour: "local", "server", "imported"; "" plain
};

// The answer of the removal dialog. `list_only` is offered only for a project of this PC.
enum class RemovalChoice { cancel, list_only, also_server };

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
  // The selection may be lost.
  virtual void show_rows(const std::vector<ListRow>& rows) = 0;

  // Shows `text` in the main window's status line, visible at once even when the UI thread
  // stays busy right after (repaint now, not at the next idle turn).
  virtual void set_status(const std::string& text) = 0;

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

  // Brings the main window back in its normal state, in front, and removes the tray icon that
  // stood for it, if any.
  virtual void show_window() = 0;
  // Hides the main window to the tray (the icon appears); where there is no tray it minimises
  // the window to the taskbar instead. False only when the window could not be hidden at all,
  // and the core then quits, since a window that ignores closing must not trap the user.
  virtual bool hide_window() = 0;
  // Ends the front end: the main window goes at the next turn of the event loop and the event
  // loop ends with it, also when a message box or a menu of the window is open. The core has
  // cleared its `running` flag first.
  virtual void quit() = 0;
};

}  // namespace tavorin::appcore
