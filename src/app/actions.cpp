// The project actions on the UI thread.
#include "app/actions.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include <system_error>
#include <thread>

#include "app/project_paths.h"
#include "app/removal_dialog.h"
#include "core/log.h"
#include "core/platform.h"

namespace tavorin {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

ProjectActions::ProjectActions(Config& cfg, ProcessSyncLock& lock, ActionWindow& window)
    : cfg_(cfg), lock_(lock), window_(window) {
  choose_directory_ = [](QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
  };
}

void ProjectActions::show_info(const std::string& title, const std::string& text) {
  QMessageBox::information(window_.window(), qs(title), qs(text));
}

bool ProjectActions::is_configured(const std::string& name) const {
  return cfg_.read([&](const Json& d) { return is_configured_project(d, name); });
}

bool ProjectActions::save_or_report() {
  try {
    save_config(cfg_);
    return true;
  } catch (const std::exception& e) {
    log::error(std::string("Save error: ") + e.what());
    window_.set_status(std::string("Errore: ") + e.what());
    return false;
  }
}

bool ProjectActions::add_entry(const std::string& name, const std::string& folder) {
  const std::string now = local_time_text("%Y-%m-%d %H:%M");
  cfg_.change([&](Json& d) {
    if (!d.contains("projects") || !d["projects"].is_object()) d["projects"] = Json::object();
    d["projects"][name] = Json{{"path", folder}, {"last_sync", now}};
  });
  return save_or_report();
}

void ProjectActions::remove_entry(const std::string& name) {
  cfg_.change([&](Json& d) {
    auto it = d.find("projects");
    if (it != d.end() && it->is_object()) it->erase(name);
  });
  save_or_report();
}

void ProjectActions::handle_argv(const QStringList& arguments) {
  if (arguments.size() < 3 || arguments.at(1) != QStringLiteral("--add")) return;
  add_from_command_line(arguments.at(2).toStdString());
}

void ProjectActions::add_from_command_line(const std::string& folder) {
  const std::filesystem::path path = path_from_utf8(folder);
  if (!is_existing_directory(path)) return;
  const std::optional<std::string> name = project_name_of_folder(folder);
  if (!name) return;
  if (is_configured(*name)) {
    window_.set_status("'" + *name + "' gia sincronizzato");
    return;
  }
  add_entry(*name, folder);
  window_.refresh_all();
  window_.set_status("Aggiunta '" + *name + "' da menu contestuale, sync in corso...");
  std::thread([this, name = *name, path] {
    run_added_folder_job(cfg_, lock_, *this, AddedBy::command_line, name, path);
  }).detach();
}

void ProjectActions::add_folder() {
  const QString chosen =
      choose_directory_(window_.window(), QStringLiteral("Seleziona cartella progetto"), QString());
  if (chosen.isEmpty()) return;
  const std::string folder = chosen.toStdString();
  const std::optional<std::string> name = project_name_of_folder(folder);
  if (!name) {
    QMessageBox::critical(
        window_.window(), QStringLiteral("Cartella non valida"),
        QStringLiteral("La cartella '%1' non ha un nome e non puo' essere aggiunta come "
                       "progetto.\nScegli la cartella del progetto.")
            .arg(chosen));
    return;
  }
  if (is_configured(*name)) {
    QMessageBox::information(
        window_.window(), QStringLiteral("Gia presente"),
        QStringLiteral("Il progetto '%1' e' gia sincronizzato.").arg(qs(*name)));
    return;
  }
  add_entry(*name, folder);
  window_.set_status("Sincronizzazione '" + *name + "' in corso...");
  window_.refresh_all();
  std::thread([this, name = *name, path = path_from_utf8(folder)] {
    run_added_folder_job(cfg_, lock_, *this, AddedBy::button, name, path);
  }).detach();
}

void ProjectActions::sync_all_now() {
  std::optional<SyncJobHold> hold;
  try {
    hold = SyncJobHold::take_if_free(lock_, cfg_);
  } catch (const std::exception& e) {
    log::error(std::string("Sync error: ") + e.what());
    window_.set_status(std::string("Errore: ") + e.what());
    return;
  }
  if (!hold) {
    window_.set_status("Sync gia in corso...");
    return;
  }
  std::thread([this, hold = std::move(*hold)]() mutable {
    run_sync_now_pass(cfg_, std::move(hold), *this);
  }).detach();
}

void ProjectActions::import_selected() {
  const std::optional<std::string> name = window_.selected_project();
  if (!name) {
    QMessageBox::information(window_.window(), QStringLiteral("Seleziona"),
                             QStringLiteral("Seleziona un progetto da importare."));
    return;
  }
  if (is_configured(*name)) {
    QMessageBox::information(window_.window(), QStringLiteral("Info"),
                             QStringLiteral("'%1' e' gia importato localmente.").arg(qs(*name)));
    return;
  }
  const QString start = qs(utf8_of(home_dir() / "Desktop"));
  const QString chosen = choose_directory_(
      window_.window(), QStringLiteral("Dove importare '%1'?").arg(qs(*name)), start);
  if (chosen.isEmpty()) return;
  window_.set_status("Importazione '" + *name + "' in corso...");
  std::thread([this, name = *name, parent = path_from_utf8(chosen.toStdString())] {
    run_import_job(cfg_, lock_, *this, name, parent);
  }).detach();
}

void ProjectActions::remove_project() {
  const std::optional<std::string> name = window_.selected_project();
  if (!name) {
    QMessageBox::information(window_.window(), QStringLiteral("Seleziona"),
                             QStringLiteral("Seleziona un progetto da rimuovere."));
    return;
  }
  const bool local = is_configured(*name);
  RemovalChoice choice;
  {
    RemovalDialog dialog(window_.window(), qs(*name), local);
    dialog.exec();
    choice = dialog.choice();
  }
  switch (choice) {
    case RemovalChoice::cancel:
      return;
    case RemovalChoice::list_only:
      remove_entry(*name);
      window_.refresh_all();
      window_.set_status("'" + *name + "' rimosso dalla lista");
      return;
    case RemovalChoice::also_server:
      if (local) remove_entry(*name);
      std::thread([this, name = *name] { run_server_deletion(cfg_, lock_, *this, name); }).detach();
      window_.set_status("Eliminazione '" + *name + "' dal server...");
      return;
  }
}

}  // namespace tavorin
