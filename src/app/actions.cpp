// The project actions on the UI thread: adding a folder (button and --add), "Sync ora",
// importing the selected server project, removing the selected project. Their long work runs
// on workers (project_jobs.h) that hand every result back through the UI queue.
#include <QStringList>

#include <memory>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "app/project_jobs.h"
#include "app/project_list_view.h"
#include "app/project_paths.h"
#include "app/removal_dialog.h"
#include "app/tavorin_app.h"
#include "core/log.h"
#include "core/platform.h"
#include "sync/project_sync.h"

namespace tavorin {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The window as a job sees it. The job's closures run on the UI thread and only while the main
// window lives (the queue drops them after), so naming the application there is safe.
class AppJobHost : public ActionHost {
 public:
  AppJobHost(TavorinApp* app, std::shared_ptr<UiQueue> ui) : app_(app), ui_(std::move(ui)) {}
  void post(std::function<void()> fn) override { ui_->post(std::move(fn)); }
  void set_status(const std::string& text) override { app_->set_status(text); }
  void refresh_all() override { app_->refresh_all(); }
  void show_info(const std::string& title, const std::string& text) override {
    app_->dialogs.info(title, text);
  }

 private:
  TavorinApp* app_;
  std::shared_ptr<UiQueue> ui_;
};

std::shared_ptr<ActionHost> job_host(TavorinApp& app) {
  return std::make_shared<AppJobHost>(&app, app.shared->ui);
}

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_configured(const Config& cfg, const std::string& name) {
  return cfg.read([&](const Json& d) { return is_configured_project(d, name); });
}

// A save that fails on the UI thread is told in the log and the status; the change stays in
// memory and the next save writes it.
void save_or_report(TavorinApp& app) {
  try {
    save_config(app.cfg);
  } catch (const std::exception& e) {
    log::error(std::string("Save error: ") + e.what());
    app.set_status(std::string("Errore: ") + e.what());
  }
}

void add_entry(TavorinApp& app, const std::string& name, const std::string& folder) {
  const std::string now = local_time_text("%Y-%m-%d %H:%M");
  app.cfg.change([&](Json& d) {
    if (!d.contains("projects") || !d["projects"].is_object()) d["projects"] = Json::object();
    d["projects"][name] = Json{{"path", folder}, {"last_sync", now}};
  });
  save_or_report(app);
}

void remove_entry(TavorinApp& app, const std::string& name) {
  app.cfg.change([&](Json& d) {
    auto it = d.find("projects");
    if (it != d.end() && it->is_object()) it->erase(name);
  });
  save_or_report(app);
}

void start_added_folder_job(TavorinApp& app, AddedBy by, const std::string& name,
                            const std::string& folder) {
  std::thread([state = app.shared, host = job_host(app), by, name, path = path_from_utf8(folder)] {
    run_added_folder_job(state->cfg, state->sync_lock, host, by, name, path);
  }).detach();
}

std::string join_question(const std::string& name, const std::string& folder,
                          const ServerProject& there) {
  std::string pcs;
  for (const auto& pc : there.pcs) {
    if (!pcs.empty()) pcs += ", ";
    pcs += pc;
  }
  return "Il server ha gia un progetto '" + name +
         "'\n\nDimensione: " + TavorinApp::_format_size(there.total_size) +
         "\nPC: " + (pcs.empty() ? "-" : pcs) + "\nUltima modifica: " + there.last_modified +
         "\n\nUnire la cartella " + folder +
         " a questo progetto? Nessun file viene sostituito: dove le versioni differiscono, quella "
         "di questo PC resta accanto come copia di conflitto.";
}

// A folder whose name the server already holds joins that project only when the user says so.
// The question needs the server, so a worker asks it and the answer is taken on the UI thread.
void add_after_asking(TavorinApp& app, AddedBy by, const std::string& name,
                      const std::string& folder) {
  std::thread([state = app.shared, at = &app, by, name, folder] {
    std::optional<ServerProject> there;
    try {
      there = find_server_project(state->cfg, name);
    } catch (const std::exception&) {
      // No reply: the sync that follows meets the same server and reports it.
    }
    state->ui->post([at, by, name, folder, there] {
      TavorinApp& app = *at;
      if (is_configured(app.cfg, name)) return;  // added meanwhile
      if (there &&
          !app.dialogs.yes_no("Progetto gia sul server", join_question(name, folder, *there))) {
        app.set_status("Aggiunta di '" + name + "' annullata");
        return;
      }
      add_entry(app, name, folder);
      app.refresh_all();
      app.set_status(by == AddedBy::button
                         ? "Sincronizzazione '" + name + "' in corso..."
                         : "Aggiunta '" + name + "' da menu contestuale, sync in corso...");
      start_added_folder_job(app, by, name, folder);
    });
  }).detach();
}

std::optional<std::string> first_selected(const TavorinApp& app) {
  if (app.tree_local == nullptr) return std::nullopt;
  const QStringList names = app.tree_local->selected_names();
  if (names.isEmpty()) return std::nullopt;
  return names.front().toStdString();
}

}  // namespace

void TavorinApp::handle_argv(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[0] != "--add") return;
  const std::string& folder = argv[1];
  if (!is_existing_directory(path_from_utf8(folder))) return;
  const std::optional<std::string> name = project_name_of_folder(folder);
  if (!name) return;
  if (is_configured(cfg, *name)) {
    set_status("'" + *name + "' gia sincronizzato");
    return;
  }
  add_after_asking(*this, AddedBy::command_line, *name, folder);
}

void TavorinApp::add_folder() {
  const std::optional<std::string> chosen =
      dialogs.choose_directory("Seleziona cartella progetto", "");
  if (!chosen || chosen->empty()) return;
  const std::optional<std::string> name = project_name_of_folder(*chosen);
  if (!name) {
    dialogs.error("Cartella non valida", "La cartella '" + *chosen +
                                             "' non ha un nome e non puo' diventare un "
                                             "progetto.\nScegli la cartella del progetto.");
    return;
  }
  if (is_configured(cfg, *name)) {
    dialogs.info("Gia presente", "Il progetto '" + *name + "' e' gia sincronizzato.");
    return;
  }
  add_after_asking(*this, AddedBy::button, *name, *chosen);
}

void TavorinApp::sync_all_now() {
  std::optional<SyncJobHold> hold;
  try {
    hold = SyncJobHold::take_if_free(shared->sync_lock, cfg);
  } catch (const std::exception& e) {
    log::error(std::string("Sync error: ") + e.what());
    set_status(std::string("Errore: ") + e.what());
    return;
  }
  if (!hold) {
    set_status("Sync gia in corso...");
    return;
  }
  std::thread([state = shared, host = job_host(*this), hold = std::move(*hold)]() mutable {
    run_sync_now_pass(state->cfg, std::move(hold), host);
  }).detach();
}

void TavorinApp::import_selected() {
  const std::optional<std::string> name = first_selected(*this);
  if (!name) {
    dialogs.info("Seleziona", "Seleziona un progetto da importare.");
    return;
  }
  if (is_configured(cfg, *name)) {
    dialogs.info("Info", "'" + *name + "' e' gia importato localmente.");
    return;
  }
  const std::optional<std::string> parent =
      dialogs.choose_directory("Dove importare '" + *name + "'?", utf8_of(home_dir() / "Desktop"));
  if (!parent || parent->empty()) return;
  set_status("Importazione '" + *name + "' in corso...");
  std::thread([state = shared, host = job_host(*this), name = *name,
               dest = path_from_utf8(*parent)] {
    run_import_job(state->cfg, state->sync_lock, host, name, dest);
  }).detach();
}

void TavorinApp::remove_project() {
  const std::optional<std::string> name = first_selected(*this);
  if (!name) {
    dialogs.info("Seleziona", "Seleziona un progetto da rimuovere.");
    return;
  }
  // Whether the project is local is decided now, when the dialog opens.
  const bool local = is_configured(cfg, *name);
  RemovalChoice choice = RemovalChoice::cancel;
  {
    RemovalDialog dialog(root, qs(*name), local);
    dialog.exec();
    choice = dialog.choice();
  }
  switch (choice) {
    case RemovalChoice::cancel:
      return;
    case RemovalChoice::list_only:
      remove_entry(*this, *name);
      refresh_all();
      set_status("'" + *name + "' rimosso dalla lista");
      return;
    case RemovalChoice::also_server:
      if (local) remove_entry(*this, *name);
      std::thread([state = shared, host = job_host(*this), name = *name] {
        run_server_deletion(state->cfg, state->sync_lock, host, name);
      }).detach();
      set_status("Eliminazione '" + *name + "' dal server...");
      return;
  }
}

}  // namespace tavorin
