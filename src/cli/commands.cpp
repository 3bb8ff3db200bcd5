// The commands of tavorin-cli, each a sync job or a settings change as the desktop app does it.
#include "cli/commands.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "cli/console.h"
#include "cli/progress_line.h"
#include "cli/project_table.h"
#include "core/api.h"
#include "core/constants.h"
#include "core/deployment.h"
#include "core/local_time.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/project_list.h"
#include "core/protocol.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "sync/path_text.h"
#include "sync/project_sync.h"

namespace tavorin {
namespace {

namespace fs = std::filesystem;

constexpr const char* USAGE =
    "Uso: tavorin-cli list | add CARTELLA [--join] | sync [NOME...] | import NOME CARTELLA_PADRE | "
    "remove NOME [--server]";

// A command line that does not fit: exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure whose one line for standard error is the message itself: exit 1.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string now_stamp() {
  return local_time_text("%Y-%m-%d %H:%M");
}

std::string path_text(const fs::path& p) {
  return utf8_text(p);
}

// The settings directory with its log; the log goes to app.log only, so that standard error
// carries nothing but the command's own lines.
SettingsFiles open_settings() {
  SettingsFiles files = SettingsFiles::in(settings_dir());
  std::error_code ec;
  fs::create_directories(files.dir, ec);
  if (ec)
    throw CommandError("Errore: impossibile creare la cartella impostazioni " +
                       path_text(files.dir) + ": " + ec.message());
  log::set_stderr_copy(false);
  log::open(files.log);
  return files;
}

void refuse_while_app_runs(const SettingsFiles& files, const std::string& command) {
  if (LockFile::is_held(files.dir / APP_LOCK_FILE))
    throw CommandError("Errore: l'app Tavorin e' in esecuzione con le impostazioni in " +
                       path_text(files.dir) + "; chiudila prima di usare 'tavorin-cli " + command +
                       "'");
}

// Waits for a running sync job of another process, as the app's own jobs do. The app may have
// started meanwhile: it waits for this lock before it reads the settings, so asking again once
// the lock is ours settles who goes first.
LockFile take_sync_lock_waiting(const SettingsFiles& files, ProgressLine& progress,
                                const std::string& command) {
  fs::path file = files.dir / SYNC_LOCK_FILE;
  std::optional<LockFile> lock = LockFile::try_acquire(file);
  if (!lock) {
    progress.set_label("In attesa della fine della sync in corso");
    lock = LockFile::acquire(file);
    progress.set_label("");
  }
  refuse_while_app_runs(files, command);
  return std::move(*lock);
}

Config load_settings(const SettingsFiles& files) {
  try {
    return load_config(
        files, load_deployment(),
        make_secret_store(std::chrono::milliseconds(2000), access_key_account(files.dir)));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Errore: ") + e.what());
  }
}

// The app fills in a missing PC name at start-up; every push and pull sends it.
void fill_in_pc_name(Config& cfg) {
  cfg.change([](Json& c) {
    auto it = c.find("pc_name");
    if (it == c.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      c["pc_name"] = default_pc_name();
  });
}

Json projects_of(const Config& cfg) {
  return cfg.read([](const Json& c) {
    auto it = c.find("projects");
    return it != c.end() && it->is_object() ? *it : Json::object();
  });
}

bool has_project(const Config& cfg, const std::string& name) {
  return projects_of(cfg).contains(name);
}

std::string entry_path(const Json& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("path");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void stamp_last_sync(Config& cfg, const std::string& name) {
  cfg.change([&](Json& c) {
    auto projects = c.find("projects");
    if (projects == c.end() || !projects->is_object() || !projects->contains(name) ||
        !(*projects)[name].is_object())
      throw std::runtime_error("project '" + name + "' is no longer in the settings");
    (*projects)[name]["last_sync"] = now_stamp();
  });
}

// api_call does not tell an unreachable server from a refused key; the log has each attempt.
std::string no_reply_text(const Config& cfg) {
  return "nessuna risposta valida dal server " + cfg.text("server") + " (dettagli in " +
         path_text(cfg.files().log) + ")";
}

// Transfers count a server that does not answer as "nothing to do"; a command that says
// "sincronizzato" must not rest on that.
void require_server(const Config& cfg) {
  if (!api_call(cfg, "/info", Json::object(), std::nullopt, 1, 15))
    throw std::runtime_error(no_reply_text(cfg));
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out.empty() ? "-" : out;
}

bool is_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The plain arguments of a command; "--" ends the options.
std::vector<std::string> operands(const std::vector<std::string>& args,
                                  const std::set<std::string>& flags, std::set<std::string>& seen) {
  std::vector<std::string> out;
  bool options_done = false;
  for (const auto& a : args) {
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && is_option(a)) {
      if (!flags.contains(a)) throw UsageError("opzione sconosciuta '" + a + "'");
      seen.insert(a);
    } else {
      out.push_back(a);
    }
  }
  return out;
}

fs::path existing_folder(const std::string& arg, const std::string& what) {
  fs::path folder = absolute_path(path_from_utf8(arg));
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw CommandError("Errore: " + what + " '" + arg + "' non e' una cartella esistente");
  return folder;
}

int cmd_list(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  if (!operands(args, {}, seen).empty()) throw UsageError("'list' non vuole argomenti");
  SettingsFiles files = open_settings();
  Config cfg = load_settings(files);
  std::optional<Json> reply = api_call(cfg, "/projects?app_only=true");
  auto rows = sorted_rows(build_unified_list(projects_of(cfg), reply));
  std::cout << project_table(rows) << summary_status(rows) << std::endl;
  if (!reply) {
    std::cerr << "Errore: " << no_reply_text(cfg) << "; elencati solo i progetti di questo PC"
              << std::endl;
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int cmd_add(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {"--join"}, seen);
  if (ops.size() != 1) throw UsageError("'add' vuole una cartella");
  fs::path folder = existing_folder(ops[0], "la cartella");
  std::string name = path_text(folder.filename());
  if (name.empty())
    throw CommandError("Errore: '" + ops[0] + "' non ha un nome da usare come progetto");

  SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "add");
  ProgressLine progress(stderr_is_terminal());
  LockFile lock = take_sync_lock_waiting(files, progress, "add");
  Config cfg = load_settings(files);
  fill_in_pc_name(cfg);
  if (has_project(cfg, name))
    throw CommandError("Il progetto '" + name + "' e' gia sincronizzato.");
  // A folder of a name the server already holds would merge into that project.
  if (!seen.contains("--join")) {
    std::optional<ServerProject> there;
    try {
      there = find_server_project(cfg, name);
    } catch (const std::exception&) {
      throw CommandError("Errore: " + no_reply_text(cfg));
    }
    if (there)
      throw CommandError(
          "Errore: il server ha gia un progetto '" + name + "' (" + format_size(there->total_size) +
          ", PC: " + join_names(there->pcs) + ", ultima modifica " + there->last_modified +
          "); per unirvi questa cartella usa 'tavorin-cli add " + ops[0] + " --join'");
  }
  cfg.change([&](Json& c) {
    if (!c.contains("projects") || !c["projects"].is_object()) c["projects"] = Json::object();
    c["projects"][name] = Json{{"path", path_text(folder)}, {"last_sync", now_stamp()}};
  });
  save_config(cfg);

  try {
    progress.set_label("Sync '" + name + "'");
    require_server(cfg);
    SyncResult r = sync_added_project(cfg, name, folder);
    std::int64_t total = r.pushed_files + r.pushed_claude;
    stamp_last_sync(cfg, name);
    save_config(cfg);
    log::info("Sync " + name + ": " + std::to_string(total) + " file pushati");
    progress.out("'" + name + "' sincronizzato: " + std::to_string(total) + " file caricati" +
                 outcome_note(r.conflicts, r.left_over));
    return r.left_over > 0 ? EXIT_FAILED : EXIT_OK;
  } catch (const std::exception& e) {
    log::error(std::string("Sync error: ") + e.what());
    progress.err("Errore sync '" + name + "': " + e.what());
    return EXIT_FAILED;
  }
}

int cmd_sync(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto names = operands(args, {}, seen);
  SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "sync");
  auto lock = LockFile::try_acquire(files.dir / SYNC_LOCK_FILE);
  if (!lock) throw CommandError("Sync gia in corso...");
  refuse_while_app_runs(files, "sync");
  Config cfg = load_settings(files);
  fill_in_pc_name(cfg);

  // The pass walks a copy of the map, in the settings' order, or the named projects as given.
  const Json projects = projects_of(cfg);
  std::vector<std::string> chosen;
  const bool named = !names.empty();
  if (named) {
    std::set<std::string> taken;
    for (const auto& n : names) {
      if (!projects.contains(n))
        throw CommandError("Errore: '" + n + "' non e' un progetto di questo PC");
      if (taken.insert(n).second) chosen.push_back(n);
    }
  } else {
    for (const auto& [n, entry] : projects.items()) chosen.push_back(n);
  }

  // Folders that are gone are skipped (named ones count as failures); the others need the server.
  std::vector<std::pair<std::string, fs::path>> runnable;
  ProgressLine progress(stderr_is_terminal());
  bool failed = false;
  for (const auto& name : chosen) {
    std::string path = entry_path(projects[name]);
    std::error_code ec;
    if (!path.empty() && fs::exists(path_from_utf8(path), ec)) {
      runnable.emplace_back(name, path_from_utf8(path));
    } else if (named) {
      progress.err("Errore sync '" + name + "': cartella non trovata (" + path + ")");
      failed = true;
    } else {
      progress.out("'" + name + "': saltato, cartella non trovata (" + path + ")");
    }
  }
  if (!runnable.empty()) {
    try {
      require_server(cfg);
    } catch (const std::exception& e) {
      log::error(std::string("Sync error: ") + e.what());
      throw CommandError(std::string("Errore sync: ") + e.what());
    }
  }

  std::int64_t total_p = 0;
  std::int64_t total_c = 0;
  std::size_t index = 0;
  for (const auto& [name, folder] : runnable) {
    ++index;
    progress.set_label("Sync '" + name + "' (" + std::to_string(index) + "/" +
                       std::to_string(runnable.size()) + ")");
    try {
      SyncResult r = sync_project(cfg, name, folder);
      total_p += r.pushed_files + r.pulled_files;
      total_c += r.pushed_claude + r.pulled_claude;
      stamp_last_sync(cfg, name);
      progress.out("'" + name + "': " + std::to_string(r.pushed_files) + " file e " +
                   std::to_string(r.pushed_claude) + " dati Claude inviati, " +
                   std::to_string(r.pulled_files) + " file e " + std::to_string(r.pulled_claude) +
                   " dati Claude ricevuti" + outcome_note(r.conflicts, r.left_over));
      if (r.left_over > 0) failed = true;
    } catch (const std::exception& e) {
      log::error("Sync error " + name + ": " + e.what());
      progress.err("Errore sync '" + name + "': " + e.what());
      failed = true;
    }
  }
  try {
    save_config(cfg);
  } catch (const std::exception& e) {
    progress.err(std::string("Errore: ") + e.what());
    failed = true;
  }
  progress.out("Sync completato: " + std::to_string(total_p) + " file, " + std::to_string(total_c) +
               " dati Claude | " + local_time_text("%H:%M"));
  return failed ? EXIT_FAILED : EXIT_OK;
}

// The rule the import applies to a project name; a refused name is left to the import itself,
// which fails with its own description before anything is created.
bool plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

int cmd_import(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() != 2) throw UsageError("'import' vuole il nome del progetto e la cartella padre");
  const std::string name = ops[0];
  fs::path parent = existing_folder(ops[1], "la cartella padre");

  SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "import");
  ProgressLine progress(stderr_is_terminal());
  LockFile lock = take_sync_lock_waiting(files, progress, "import");
  Config cfg = load_settings(files);
  fill_in_pc_name(cfg);
  if (has_project(cfg, name)) throw CommandError("'" + name + "' e' gia importato localmente.");

  try {
    if (plain_folder_name(name)) {
      std::optional<Json> reply = api_call(cfg, "/projects");
      if (!reply) throw std::runtime_error(no_reply_text(cfg));
      bool on_server = false;
      for (const auto& p : server_projects_from(*reply)) on_server = on_server || p.name == name;
      if (!on_server) throw std::runtime_error("'" + name + "' non e' sul server");
    }
    progress.set_label("Importazione '" + name + "'");
    ImportResult r = import_project(cfg, name, parent);
    stamp_last_sync(cfg, name);
    save_config(cfg);
    log::info("Import " + name + ": " + std::to_string(r.project_files) + " file, " +
              std::to_string(r.claude_files) + " claude data");
    const std::string final_path = path_text(r.destination);
    progress.out("Progetto '" + name + "' importato!");
    progress.out("Percorso: " + final_path);
    progress.out("File: " + std::to_string(r.project_files));
    progress.out("Dati Claude: " + std::to_string(r.claude_files));
    progress.out("'" + name + "' importato in " + final_path +
                 outcome_note(r.conflicts, r.left_over));
    if (r.left_over > 0) {
      progress.err("Errore import: " + std::to_string(r.left_over) +
                   " file non ancora arrivati; la prossima sync di '" + name + "' continua");
      return EXIT_FAILED;
    }
    return EXIT_OK;
  } catch (const std::exception& e) {
    log::error(std::string("Import error: ") + e.what());
    progress.err(std::string("Errore import: ") + e.what());
    return EXIT_FAILED;
  }
}

int cmd_remove(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {"--server"}, seen);
  if (ops.size() != 1) throw UsageError("'remove' vuole il nome di un progetto");
  const std::string name = ops[0];
  const bool from_server = seen.contains("--server");

  SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "remove");
  ProgressLine progress(stderr_is_terminal());
  LockFile lock = take_sync_lock_waiting(files, progress, "remove");
  Config cfg = load_settings(files);
  const bool local = has_project(cfg, name);
  if (!local && !from_server)
    throw CommandError("Errore: '" + name + "' non e' nella lista di questo PC");
  if (local) {
    cfg.change([&](Json& c) { c["projects"].erase(name); });
    save_config(cfg);
    progress.out("'" + name + "' rimosso dalla lista");
  }
  if (!from_server) return EXIT_OK;

  progress.set_label("Eliminazione '" + name + "' dal server");
  std::optional<Json> reply = api_call(cfg, "/project/delete", Json{{"project", name}});
  if (reply && counts_as_set(*reply, "ok")) {
    progress.out("'" + name + "' eliminato dal server");
    return EXIT_OK;
  }
  progress.err("Errore eliminazione '" + name + "' dal server");
  return EXIT_FAILED;
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  try {
    if (args.empty()) throw UsageError("manca il comando");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
      std::cout << USAGE << std::endl;
      return EXIT_OK;
    }
    if (command == "--version") {
      std::cout << "tavorin-cli " << VERSION << std::endl;
      return EXIT_OK;
    }
    if (command == "list") return cmd_list(rest);
    if (command == "add") return cmd_add(rest);
    if (command == "sync") return cmd_sync(rest);
    if (command == "import") return cmd_import(rest);
    if (command == "remove") return cmd_remove(rest);
    throw UsageError("comando sconosciuto '" + command + "'");
  } catch (const UsageError& e) {
    std::cerr << "Errore: " << e.what() << ". " << USAGE << std::endl;
    return EXIT_USAGE;
  } catch (const CommandError& e) {
    std::cerr << e.what() << std::endl;
    return EXIT_FAILED;
  } catch (const std::exception& e) {
    std::cerr << "Errore: " << e.what() << std::endl;
    return EXIT_FAILED;
  }
}

}  // namespace tavorin
