// The commands of tavorin-cli: the app core's workflows run to their end on this thread, with
// the texts the app shows printed as lines.
#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>

#include "appcore/failure_cause.h"
#include "appcore/file_history.h"
#include "appcore/jobs.h"
#include "appcore/live_sync.h"
#include "appcore/project_paths.h"
#include "appcore/project_rows.h"
#include "appcore/settings_form.h"
#include "appcore/texts.h"
#include "cli/console.h"
#include "cli/progress_line.h"
#include "cli/project_table.h"
#include "core/api.h"
#include "core/constants.h"
#include "core/deployment.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/private_files.h"
#include "core/project_list.h"
#include "core/protocol.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "sync/path_text.h"
#include "sync/server_client.h"

namespace tavorin::cli {
namespace {

namespace text = appcore::text;
using core::is_listed;
using core::listed_projects;

namespace fs = std::filesystem;

// A command line that does not fit: exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure whose one line for standard error is the message itself: exit 1.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string path_text(const fs::path& p) {
  return sync::utf8_text(p);
}

// The settings directory with its log; the log goes to app.log only, so that standard error
// carries nothing but the command's own lines.
core::SettingsFiles open_settings() {
  core::SettingsFiles files = core::SettingsFiles::in(core::settings_dir());
  try {
    core::keep_folder_private(files.dir);
  } catch (const fs::filesystem_error& e) {
    throw CommandError(
        text::cli_settings_folder_unusable(path_text(files.dir), e.code().message()));
  }
  core::log::set_stderr_copy(false);
  core::log::open(files.log);
  return files;
}

void refuse_while_app_runs(const core::SettingsFiles& files, const std::string& command) {
  if (core::LockFile::is_held(files.dir / core::APP_LOCK_FILE))
    throw CommandError(text::cli_app_running(path_text(files.dir), command));
}

// Waits for a running sync job of another process, as the app's own jobs do. The app may have
// started meanwhile: it waits for this lock before it reads the settings, so asking again once
// the lock is ours settles who goes first.
core::LockFile take_sync_lock_waiting(const core::SettingsFiles& files, ProgressLine& progress,
                                      const std::string& command) {
  fs::path file = files.dir / core::SYNC_LOCK_FILE;
  std::optional<core::LockFile> lock = core::LockFile::try_acquire(file);
  if (!lock) {
    progress.set_label(text::CLI_WAITING_FOR_SYNC);
    lock = core::LockFile::acquire(file);
    progress.set_label("");
  }
  refuse_while_app_runs(files, command);
  return std::move(*lock);
}

core::Config load_settings(const core::SettingsFiles& files) {
  try {
    return core::load_config(files, core::load_deployment(),
                             core::make_secret_store(std::chrono::milliseconds(2000),
                                                     core::access_key_account(files.dir)));
  } catch (const std::exception& e) {
    throw CommandError(text::cli_error(e.what()));
  }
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
      if (!flags.contains(a)) throw UsageError(text::cli_unknown_option(a));
      seen.insert(a);
    } else {
      out.push_back(a);
    }
  }
  return out;
}

fs::path existing_folder(const std::string& arg, const std::string& what) {
  fs::path folder = core::absolute_path(sync::path_from_utf8(arg));
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw CommandError(text::cli_error(text::cli_not_a_folder(what, arg)));
  return folder;
}

int cmd_list(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  if (!operands(args, {}, seen).empty()) throw UsageError(text::CLI_LIST_TAKES_NOTHING);
  core::SettingsFiles files = open_settings();
  core::Config cfg = load_settings(files);
  const core::ApiResult reply = sync::HttpServerClient(cfg).projects(true);
  const auto rows = appcore::build_unified_list(listed_projects(cfg), reply);
  std::cout << project_table(appcore::list_rows(rows)) << appcore::summary_status(rows)
            << std::endl;
  if (!reply) {
    std::cerr << text::cli_error(
                     text::cli_only_local_listed(appcore::request_failure_cause(cfg, reply)))
              << std::endl;
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int cmd_add(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {"--join"}, seen);
  if (ops.size() != 1) throw UsageError(text::CLI_ADD_WANTS_A_FOLDER);
  fs::path folder = existing_folder(ops[0], text::CLI_THE_FOLDER);
  const std::optional<std::string> found = appcore::project_name_of_folder(path_text(folder));
  if (!found) throw CommandError(text::cli_error(text::cli_nameless_folder(ops[0])));
  const std::string& name = *found;

  core::SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "add");
  ProgressLine progress(stderr_is_terminal());
  core::LockFile lock = take_sync_lock_waiting(files, progress, "add");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();
  if (is_listed(cfg, name)) throw CommandError(text::already_synced_box(name));
  // A folder of a name the server already holds would merge into that project.
  if (!seen.contains("--join")) {
    std::optional<core::ServerProject> there;
    try {
      there = sync::find_server_project(cfg, name);
    } catch (const std::exception& e) {
      throw CommandError(text::error_status(appcore::failure_cause(cfg, e)));
    }
    if (there) throw CommandError(text::join_refused(name, *there, ops[0]));
  }
  appcore::add_to_list(cfg, name, path_text(folder));
  core::save_config(cfg);

  progress.set_label("Sync '" + name + "'");
  const appcore::Outcome outcome =
      appcore::sync_added_project(cfg, appcore::AddedBy::cli, name, folder);
  if (!outcome.ok) {
    progress.err(outcome.status);
    return EXIT_FAILED;
  }
  progress.out(outcome.status);
  return outcome.left_over > 0 ? EXIT_FAILED : EXIT_OK;
}

std::string result_line(const std::string& name, const sync::SyncResult& r) {
  return text::cli_synced(name, r.pushed_files, r.pushed_claude, r.pulled_files, r.pulled_claude) +
         text::moved_note(r.bytes_sent, r.bytes_received) +
         text::outcome_note(r.conflicts, r.left_over, r.excluded, r.names_left_out, r.deleted,
                            r.deletions_held, r.too_large);
}

// The named projects (each once, in the order given), or every listed one.
std::vector<core::ProjectEntry> chosen_projects(const std::vector<core::ProjectEntry>& projects,
                                                const std::vector<std::string>& names) {
  if (names.empty()) return projects;
  std::vector<core::ProjectEntry> chosen;
  std::set<std::string> taken;
  for (const auto& n : names) {
    const auto entry = std::find_if(projects.begin(), projects.end(),
                                    [&](const core::ProjectEntry& e) { return e.name == n; });
    if (entry == projects.end())
      throw CommandError(text::cli_error(text::cli_not_a_project_here(n)));
    if (taken.insert(n).second) chosen.push_back(*entry);
  }
  return chosen;
}

int cmd_sync(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto names = operands(args, {"--allow-deletions"}, seen);
  const bool allow_deletions = seen.contains("--allow-deletions");
  core::SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "sync");
  auto lock = core::LockFile::try_acquire(files.dir / core::SYNC_LOCK_FILE);
  if (!lock) throw CommandError(text::SYNC_BUSY);
  refuse_while_app_runs(files, "sync");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();

  // The pass walks a copy of the map, in the settings' order, or the named projects as given.
  const std::vector<core::ProjectEntry> chosen = chosen_projects(listed_projects(cfg), names);
  const bool named = !names.empty();

  // Folders that are gone are skipped (named ones count as failures); the others need the server.
  std::vector<appcore::ProjectFolder> runnable;
  ProgressLine progress(stderr_is_terminal());
  bool failed = false;
  for (const core::ProjectEntry& entry : chosen) {
    const std::string& name = entry.name;
    const std::string& path = entry.path;
    if (!path.empty() && appcore::path_exists(sync::path_from_utf8(path))) {
      runnable.push_back({name, sync::path_from_utf8(path)});
    } else if (named) {
      progress.err(text::sync_failed(name, text::cli_folder_missing(path)));
      failed = true;
    } else {
      progress.out(text::cli_folder_skipped(name, path));
    }
  }
  if (!runnable.empty()) {
    if (const auto cause = appcore::server_unanswered(cfg)) {
      core::log::error("Sync error: " + *cause);
      throw CommandError(text::cli_sync_error(*cause));
    }
  }

  appcore::PassObserver observer;
  observer.starting = [&](const std::string& name, std::size_t index, std::size_t count) {
    progress.set_label(text::cli_sync_label(name, index, count));
  };
  observer.synced = [&](const std::string& name, const sync::SyncResult& r) {
    progress.out(result_line(name, r));
    if (r.left_over > 0) failed = true;
    // Held back, the project is not in step: said, with the way on, and the run fails.
    if (r.deletions_held > 0) {
      progress.err(text::deletions_held(name, r.deletions_held, r.deletions_of));
      progress.err(text::cli_allow_deletions(name));
      failed = true;
    }
  };
  observer.failed = [&](const std::string& name, const std::string& cause) {
    progress.err(text::sync_failed(name, cause));
  };
  const appcore::PassTotals totals =
      appcore::sync_projects(cfg, runnable, observer, allow_deletions);
  if (totals.save_error) {
    progress.err(text::error_status(*totals.save_error));
    failed = true;
  }
  // Each failed project has had its line; "Sync completato" would say the opposite.
  if (!totals.all_synced) return EXIT_FAILED;
  progress.out((totals.left_over > 0 ? text::sync_incomplete(totals.files, totals.claude)
                                     : text::sync_completed(totals.files, totals.claude)) +
               text::moved_note(totals.bytes_sent, totals.bytes_received));
  return failed ? EXIT_FAILED : EXIT_OK;
}

// The live loop in the foreground: a sync of each project, then of a project whenever it
// changes here or on the server, one line each, until Ctrl+C or SIGTERM, which let the sync
// under way end first. `--paused` starts it paused; a line "pausa" or "riprendi" on standard
// input pauses or resumes it.
int cmd_watch(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto names = operands(args, {"--paused"}, seen);
  std::stop_source stopper;
  on_stop_request([&stopper] { stopper.request_stop(); });
  core::SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "watch");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();
  std::vector<appcore::ProjectFolder> runnable;
  for (const core::ProjectEntry& entry : chosen_projects(listed_projects(cfg), names)) {
    const std::string& name = entry.name;
    const std::string& path = entry.path;
    if (path.empty() || !appcore::path_exists(sync::path_from_utf8(path))) {
      throw CommandError(text::sync_failed(name, text::cli_folder_missing(path)));
    }
    runnable.push_back({name, sync::path_from_utf8(path)});
  }
  if (runnable.empty()) throw CommandError(text::cli_error(text::CLI_NOTHING_TO_WATCH));

  ProgressLine progress(stderr_is_terminal());
  appcore::LiveSyncTimes times;
  times.interval = appcore::live_interval(cfg);
  appcore::LiveSyncHooks hooks;
  hooks.say = [&](const std::string& line) { progress.out(line); };
  bool app_started = false;
  hooks.sync = [&](const appcore::ProjectFolder& p, appcore::SyncCause cause) {
    // The lock is held for the one sync only: "tavorin-cli sync" may run between two. The app
    // started meanwhile: it syncs from now on, and the loop ends.
    std::optional<core::LockFile> lock;
    try {
      lock.emplace(take_sync_lock_waiting(files, progress, "watch"));
    } catch (const CommandError& e) {
      progress.err(e.what());
      app_started = true;
      stopper.request_stop();
      return false;
    }
    const std::string why = text::watch_cause(static_cast<int>(cause));
    appcore::PassObserver observer;
    observer.starting = [&](const std::string& name, std::size_t, std::size_t) {
      progress.set_label(text::watch_label(name, why));
    };
    observer.synced = [&](const std::string& name, const sync::SyncResult& r) {
      progress.out(text::watch_result(result_line(name, r), why));
    };
    observer.failed = [&](const std::string& name, const std::string& cause_text) {
      progress.err(text::sync_failed(name, cause_text));
    };
    const appcore::PassTotals totals = appcore::sync_projects(cfg, {p}, observer);
    progress.set_label("");
    if (totals.save_error) progress.err(text::error_status(*totals.save_error));
    return totals.all_synced && !totals.save_error;
  };
  appcore::LiveSync loop(cfg, std::move(runnable), times, std::move(hooks));
  loop.set_paused(seen.contains("--paused"));
  // Read until standard input ends; the thread is left to the process's end, as a read cannot
  // be interrupted everywhere.
  std::thread([pause = loop.pause_switch(), stop = stopper.get_token()] {
    std::string line;
    while (!stop.stop_requested() && std::getline(std::cin, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (stop.stop_requested()) return;
      if (line == text::CLI_WATCH_PAUSE) pause(true);
      if (line == text::CLI_WATCH_RESUME) pause(false);
    }
  }).detach();
  loop.run(stopper.get_token());
  progress.out(text::WATCH_STOPPED);
  return app_started ? EXIT_FAILED : EXIT_OK;
}

int cmd_import(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() != 2) throw UsageError(text::CLI_IMPORT_WANTS_NAME_AND_PARENT);
  const std::string name = ops[0];
  fs::path parent = existing_folder(ops[1], text::CLI_THE_PARENT_FOLDER);

  core::SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "import");
  ProgressLine progress(stderr_is_terminal());
  core::LockFile lock = take_sync_lock_waiting(files, progress, "import");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();
  if (is_listed(cfg, name)) throw CommandError(text::already_imported(name));

  progress.set_label("Importazione '" + name + "'");
  const appcore::ImportOutcome out =
      appcore::import_server_project(cfg, name, parent, /*check_listing=*/true);
  if (!out.ok) {
    progress.err(text::import_failed(out.error));
    return EXIT_FAILED;
  }
  const std::string final_path = path_text(out.result.destination);
  const bool whole = out.result.left_over == 0;
  progress.out(whole ? text::imported_heading(name) : text::imported_partly_heading(name));
  progress.out(text::imported_path(final_path));
  progress.out(text::imported_files(out.result.project_files));
  progress.out(text::imported_claude(out.result.claude_files));
  if (!whole) progress.out(text::not_arrived(out.result.left_over));
  progress.out((whole ? text::imported_status(name, final_path)
                      : text::imported_partly_status(name, final_path)) +
               text::moved_note(0, out.result.bytes_received) +
               text::outcome_note(out.result.conflicts, out.result.left_over, out.result.excluded,
                                  out.result.names_left_out, 0, 0, out.result.too_large));
  if (!whole) {
    progress.err(text::import_incomplete(name, out.result.left_over));
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int cmd_remove(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {"--server"}, seen);
  if (ops.size() != 1) throw UsageError(text::CLI_REMOVE_WANTS_A_NAME);
  const std::string name = ops[0];
  const bool from_server = seen.contains("--server");

  core::SettingsFiles files = open_settings();
  refuse_while_app_runs(files, "remove");
  ProgressLine progress(stderr_is_terminal());
  core::LockFile lock = take_sync_lock_waiting(files, progress, "remove");
  core::Config cfg = load_settings(files);
  const bool local = is_listed(cfg, name);
  if (!local && !from_server) throw CommandError(text::cli_error(text::cli_not_in_list(name)));
  if (local) {
    core::remove_project(cfg, name);
    core::save_config(cfg);
    progress.out(text::removed_from_list(name));
  }
  if (!from_server) return EXIT_OK;

  progress.set_label(text::cli_deleting_on_server(name));
  // This command holds the sync lock file for its whole run.
  const appcore::Outcome deletion = appcore::delete_on_server(cfg, nullptr, name);
  if (deletion.ok) {
    progress.out(deletion.status);
    return EXIT_OK;
  }
  progress.err(deletion.status);
  return EXIT_FAILED;
}

// The settings window's four settings: all of them, one, or one set to a new value, with the
// window's checks and save.
int cmd_config(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() > 2) throw UsageError(text::CLI_CONFIG_WANTS_AT_MOST_TWO);
  appcore::SettingsValues probe;
  if (!ops.empty() && appcore::setting_named(probe, ops[0]) == nullptr)
    throw UsageError(text::cli_unknown_key(ops[0]));

  core::SettingsFiles files = open_settings();
  auto shown = [](const std::string& key, const std::string& value) {
    return key == "api_key" ? appcore::masked_key(value) : value;
  };
  if (ops.size() < 2) {
    core::Config cfg = load_settings(files);
    cfg.fill_in_pc_name();
    appcore::SettingsValues values = appcore::settings_values(cfg);
    if (ops.size() == 1) {
      std::cout << shown(ops[0], *appcore::setting_named(values, ops[0])) << std::endl;
      return EXIT_OK;
    }
    for (const char* key : appcore::SETTING_KEYS)
      std::cout << key << " = " << shown(key, *appcore::setting_named(values, key)) << std::endl;
    return EXIT_OK;
  }

  // The app keeps its settings in memory and would write its own over these.
  refuse_while_app_runs(files, "config");
  ProgressLine progress(stderr_is_terminal());
  core::LockFile lock = take_sync_lock_waiting(files, progress, "config");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();
  appcore::SettingsValues values = appcore::settings_values(cfg);
  *appcore::setting_named(values, ops[0]) = ops[1];
  const appcore::SettingsCheck check = appcore::check_settings(values, ops[0].c_str());
  if (!check.values) throw CommandError(text::cli_error(check.problem));
  const core::KeySave key = appcore::apply_settings(cfg, *check.values);
  // The key given here would be gone with this process: saying "saved" would be a lie.
  if (ops[0] == "api_key" && !key.kept)
    throw CommandError(text::cli_error(text::key_not_kept(key.store_error, false)));
  progress.out(text::SETTINGS_SAVED);
  return EXIT_OK;
}

// A project option the server holds for every PC of the project: printed, or set.
int cmd_option(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() < 2 || ops.size() > 3) throw UsageError(text::CLI_OPTION_WANTS_PROJECT_AND_OPTION);
  bool known = false;
  for (const char* o : core::PROJECT_OPTIONS) known = known || ops[1] == o;
  if (!known) throw UsageError(text::cli_unknown_project_option(ops[1]));
  std::optional<bool> value;
  if (ops.size() == 3) {
    if (ops[2] != "on" && ops[2] != "off")
      throw UsageError(text::cli_option_value_wanted(ops[1], ops[2]));
    value = ops[2] == "on";
  }
  core::SettingsFiles files = open_settings();
  core::Config cfg = load_settings(files);
  const appcore::OptionOutcome out = appcore::project_option(cfg, ops[0], ops[1], value);
  if (!out.ok) throw CommandError(out.status);
  std::cout << out.status << std::endl;
  return EXIT_OK;
}

// The project's deleted files the server's history holds, one a line.
int cmd_deleted(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() != 1) throw UsageError(text::CLI_DELETED_WANTS_A_NAME);
  core::SettingsFiles files = open_settings();
  core::Config cfg = load_settings(files);
  const appcore::HistoryListing listed = appcore::history_files(cfg, ops[0], true);
  if (!listed.ok) throw CommandError(listed.status);
  for (const sync::HistoryFile& f : listed.files) std::cout << appcore::deleted_line(f) << "\n";
  std::cout << std::flush;
  return EXIT_OK;
}

// The versions of one file, newest first, each line starting with the version's id.
int cmd_versions(const std::vector<std::string>& args) {
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() != 2) throw UsageError(text::CLI_VERSIONS_WANTS_NAME_AND_PATH);
  core::SettingsFiles files = open_settings();
  core::Config cfg = load_settings(files);
  const auto [category, path] = appcore::history_path_of(ops[1]);
  const appcore::VersionListing listed = appcore::file_versions(cfg, ops[0], category, path);
  if (!listed.ok) throw CommandError(listed.status);
  if (listed.versions.empty()) throw CommandError(text::cli_error(text::no_versions(ops[1])));
  for (const sync::FileVersion& v : listed.versions) std::cout << appcore::version_line(v) << "\n";
  std::cout << std::flush;
  return EXIT_OK;
}

// Puts a version of a file back in the project's folder; the next sync sends it on.
int cmd_restore(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  std::optional<std::string> id_text;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--version") {
      if (i + 1 >= given.size() || id_text) throw UsageError(text::CLI_RESTORE_WANTS_NAME_AND_PATH);
      id_text = given[++i];
    } else if (given[i].starts_with("--version=")) {
      if (id_text) throw UsageError(text::CLI_RESTORE_WANTS_NAME_AND_PATH);
      id_text = given[i].substr(std::string_view("--version=").size());
    } else {
      args.push_back(given[i]);
    }
  }
  std::set<std::string> seen;
  auto ops = operands(args, {}, seen);
  if (ops.size() != 2) throw UsageError(text::CLI_RESTORE_WANTS_NAME_AND_PATH);
  std::int64_t id = 0;
  if (id_text) {
    const bool digits =
        !id_text->empty() && id_text->size() < 19 &&
        std::all_of(id_text->begin(), id_text->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || (id = std::stoll(*id_text)) == 0) {
      throw UsageError(text::cli_version_id_wanted(*id_text));
    }
  }
  core::SettingsFiles files = open_settings();
  ProgressLine progress(stderr_is_terminal());
  core::LockFile lock = take_sync_lock_waiting(files, progress, "restore");
  core::Config cfg = load_settings(files);
  cfg.fill_in_pc_name();
  const auto [category, path] = appcore::history_path_of(ops[1]);
  const appcore::RestoreOutcome out = appcore::restore_file(cfg, ops[0], category, path, id);
  if (!out.ok) throw CommandError(out.status);
  progress.out(out.status);
  return EXIT_OK;
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  try {
    if (args.empty()) throw UsageError(text::CLI_NO_COMMAND);
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
      std::cout << text::CLI_USAGE << std::endl;
      return EXIT_OK;
    }
    if (command == "--version") {
      std::cout << "tavorin-cli " << core::VERSION << std::endl;
      return EXIT_OK;
    }
    if (command == "list") return cmd_list(rest);
    if (command == "add") return cmd_add(rest);
    if (command == "sync") return cmd_sync(rest);
    if (command == "watch") {
      // A long poll still in flight is left with the process (it writes nothing): ending here
      // spares it the destruction of what it might still touch.
      const int status = cmd_watch(rest);
      std::cout.flush();
      std::cerr.flush();
      std::_Exit(status);
    }
    if (command == "import") return cmd_import(rest);
    if (command == "remove") return cmd_remove(rest);
    if (command == "config") return cmd_config(rest);
    if (command == "option") return cmd_option(rest);
    if (command == "deleted") return cmd_deleted(rest);
    if (command == "versions") return cmd_versions(rest);
    if (command == "restore") return cmd_restore(rest);
    throw UsageError(text::cli_unknown_command(command));
  } catch (const UsageError& e) {
    std::cerr << text::cli_error(e.what()) << ". " << text::CLI_USAGE << std::endl;
    return EXIT_USAGE;
  } catch (const CommandError& e) {
    std::cerr << e.what() << std::endl;
    return EXIT_FAILED;
  } catch (const std::exception& e) {
    std::cerr << text::cli_error(e.what()) << std::endl;
    return EXIT_FAILED;
  }
}

}  // namespace tavorin::cli
