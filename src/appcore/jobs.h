// The project workflows that the app and tavorin-cli share: the settings edits, the sync of a
// newly added project, the pass over every project, the import, the deletion from the server,
// and the holding of the sync lock around them. Each runs to its end on the calling thread and
// reports in the texts of appcore/texts.h; the app's background jobs wrap them at the bottom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/project_rows.h"
#include "appcore/sync_lock.h"
#include "appcore/texts.h"
#include "core/lock_file.h"
#include "core/project_list.h"
#include "core/settings.h"
#include "sync/project_options.h"
#include "sync/project_sync.h"

namespace tavorin::appcore {

// One sync job's hold on the sync lock: the in-process lock and the cross-process lock file
// (SYNC_LOCK_FILE in the settings directory, the one tavorin-cli takes too). Both are given back
// when the hold ends, on every way out of the job. Movable, so a job taken on the UI thread can
// be handed to its worker.
class SyncJobHold {
 public:
  // Takes both only if both are free, never waiting; no value when either is held.
  // Throws std::runtime_error when the lock file cannot be opened (nothing is held then).
  static std::optional<SyncJobHold> take_if_free(SyncLock& lock, const core::Config& cfg);
  // Waits for both. Throws like take_if_free.
  static SyncJobHold take_waiting(SyncLock& lock, const core::Config& cfg);

  SyncJobHold(SyncJobHold&& other) noexcept;
  SyncJobHold& operator=(SyncJobHold&& other) noexcept;
  SyncJobHold(const SyncJobHold&) = delete;
  ~SyncJobHold();

 private:
  void release();
  SyncJobHold(SyncLock& lock, core::LockFile file);
  SyncLock* lock_;
  std::optional<core::LockFile> file_;
};

// ---- the project list in the settings (core/project_list.h reads and edits it)

// Lists `name` with `folder`, without a last sync: that is stamped by the first sync that
// succeeds, so a project whose first sync failed never looks synced. Not saved.
void add_to_list(core::Config& cfg, const std::string& name, const std::string& folder);

// A project with the folder it syncs.
struct ProjectFolder {
  std::string name;
  std::filesystem::path folder;
};
// The listed projects whose folder exists, in the settings' order.
std::vector<ProjectFolder> existing_project_folders(
    const std::vector<core::ProjectEntry>& projects);
// The same of the list as it is now.
std::vector<ProjectFolder> existing_project_folders(const core::Config& cfg);

// ---- the workflows; the caller holds the sync lock unless a workflow says otherwise

// Asks GET /info (1 retry, 15 s): no value when the server answers and takes the key, else the
// cause in a user's words (see failure_cause.h). A command that runs several requests asks
// first, so that an unreachable server costs one wait and not one per project.
std::optional<std::string> server_unanswered(const core::Config& cfg);

// How a folder came to be added; they differ in what their sync stamps, logs and says.
enum class AddedBy {
  button,        // "+ Aggiungi cartella": stamps, saves, logs, says "... file caricati"
  command_line,  // --add (the file manager's menu): stamps, saves, says "... file" only
  cli,           // tavorin-cli add: as the button, once the server has answered
};

// The outcome of a workflow: whether it did its work, and the status line that says so.
struct Outcome {
  bool ok = false;
  std::string status;
  std::string cause;           // of a failure, in a user's words (failure_cause.h)
  std::int64_t left_over = 0;  // files that did not get in step (ok as it may be): see the log
};

// The first sync of a project just added to the list (its earlier digests dropped: see
// sync::sync_added_project). Never throws: a failure is logged (button and cli) and told in
// `status` with its cause; the project then keeps no last sync.
Outcome sync_added_project(core::Config& cfg, AddedBy by, const std::string& name,
                           const std::filesystem::path& folder);

// The project option `option` (core::PROJECT_OPTIONS) as the server holds it, set first to
// `value` when given; the value shown in `status` ("on" / "off"), or what went wrong (an
// unknown option, an older server that holds none, no such project on the server). Never throws.
struct OptionOutcome : Outcome {
  bool value = false;
};
OptionOutcome project_option(const core::Config& cfg, const std::string& name,
                             const std::string& option, std::optional<bool> value);

// Every option of the project as the server holds it, or the failure in `status` ("Errore
// lettura opzioni di '{n}': {cause}"). Never throws.
struct OptionsRead : Outcome {
  sync::ProjectOptions options;
};
OptionsRead read_options(const core::Config& cfg, const std::string& name);

// What a pass over several projects tells as it goes. Members may be empty.
struct PassObserver {
  std::function<void(const std::string& name, std::size_t index, std::size_t count)> starting;
  std::function<void(const std::string& name, const sync::SyncResult& result)> synced;
  // `cause` in a user's words (failure_cause.h).
  std::function<void(const std::string& name, const std::string& cause)> failed;
};

struct PassTotals {
  std::int64_t files = 0;   // project files pushed and pulled
  std::int64_t claude = 0;  // Claude data files pushed and pulled
  std::int64_t conflicts = 0;
  std::int64_t left_over = 0;
  std::int64_t excluded = 0;        // files the scans left out (SyncResult::excluded)
  std::int64_t too_large = 0;       // ...of them for their size (SyncResult::too_large)
  std::int64_t names_left_out = 0;  // server files this PC cannot hold by name
  std::int64_t bytes_sent = 0;      // file bytes that really moved
  std::int64_t bytes_received = 0;
  std::int64_t deleted = 0;         // project files deleted (SyncResult::deleted)
  std::int64_t deletions_held = 0;  // deletions the mass-deletion guard held back
  bool all_synced = true;
  std::vector<text::FailedProject> failed;  // in the pass's order, with the causes
  std::optional<std::string> save_error;    // the settings could not be saved after the pass
};

// Syncs each project in turn and stamps it, then saves the settings once. A project's failure
// is logged and reported, and the pass goes on; a failure of the server as a whole (it does
// not answer, it refuses the key) is reported for every project left, without asking again. A
// project that failed is not stamped. Never throws. With `allow_mass_deletion` a mass deletion
// goes on (sync::sync_project).
PassTotals sync_projects(core::Config& cfg, const std::vector<ProjectFolder>& projects,
                         const PassObserver& observer, bool allow_mass_deletion = false);

struct ImportOutcome {
  bool ok = false;
  sync::ImportResult result;
  std::string error;  // the cause in a user's words, when not ok
};

// Imports server project `name` into `dest_parent`, stamps it, saves and logs; a failure is
// logged. With `check_listing` a plain name must first be in the server's project list (the
// import itself refuses the other names). Never throws.
ImportOutcome import_server_project(core::Config& cfg, const std::string& name,
                                    const std::filesystem::path& dest_parent,
                                    bool check_listing = false);

// POST /project/delete. When the server confirms, the project's digests of both categories are
// dropped from the hash state, so a project added again later sends all its files: taking
// `lock` first (transfers rewrite that file), or, when `lock` is null, under the caller's hold.
// The status says which happened, and a failed request's cause. Never throws.
Outcome delete_on_server(core::Config& cfg, SyncLock* lock, const std::string& name);

// ---- the app's background jobs

// What the jobs need of the app. post may be called from any thread; it runs the closure on the
// UI thread, closures in posting order. The others run on the UI thread only. Jobs hold it by
// shared pointer, and so do the closures they post, which may run after the job.
class JobHost {
 public:
  virtual ~JobHost() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual void set_status(const std::string& text) = 0;
  virtual void refresh_all() = 0;
  virtual void show_info(const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& title, const std::string& text) = 0;
  // The project's row shows `state` from now on.
  virtual void set_project_state(const std::string& name, const ProjectState& state) = 0;
  // A sync of `project` held back `held` deletions of its `of` files: the user is asked
  // whether they go on (run_allowed_deletions_job).
  virtual void ask_held_deletions(const ProjectFolder& project, std::int64_t held,
                                  std::int64_t of) = 0;
};

// Waits for the sync lock, then sync_added_project; posts the row's state, the status and, on
// success, a reload.
void run_added_folder_job(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                          AddedBy by, const std::string& name, const std::filesystem::path& folder);

// The "Sync ora" pass over every listed project whose folder exists, with the hold that the UI
// thread took if free: a status and a row state per project, then "Sync completato: ..." or,
// when a project failed, the failures with their causes; then a reload; then, for each project
// whose deletions were held back, the question (JobHost::ask_held_deletions).
void run_sync_now_pass(core::Config& cfg, [[maybe_unused]] SyncJobHold hold,
                       const std::shared_ptr<JobHost>& host);

// Waits for the sync lock, then syncs `project` with its mass deletion allowed; posts the row's
// state, the status and a reload.
void run_allowed_deletions_job(core::Config& cfg, SyncLock& lock,
                               const std::shared_ptr<JobHost>& host, const ProjectFolder& project);

// Waits for the sync lock, then import_server_project; posts the status, a reload and the box
// "Importato!", or the failure with its cause.
void run_import_job(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                    const std::string& name, const std::filesystem::path& dest_parent);

// delete_on_server, then the status and a reload.
void run_server_deletion(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                         const std::string& name);

}  // namespace tavorin::appcore
