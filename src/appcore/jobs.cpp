// The shared project workflows and the app's background jobs around them.
#include "appcore/jobs.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "appcore/failure_cause.h"
#include "appcore/project_paths.h"
#include "appcore/texts.h"
#include "claude/session_dir.h"
#include "core/api.h"
#include "core/error_reason.h"
#include "core/log.h"
#include "core/protocol.h"
#include "sync/path_text.h"
#include "sync/project_options.h"
#include "sync/server_client.h"

namespace tavorin::appcore {

// Runs the project workflows (the first sync of an added folder, a pass over several projects,
// import, deletion on the server, options) and wraps them into jobs that report to a JobHost. The
// workflows turn failures of the sync and server calls into outcomes with a cause in a user's
// words. The jobs run them under a SyncJobHold, which pairs the in-process lock with the lock
// file, taken in that order, and post states and texts to the host. Two differ: run_sync_now_pass
// is handed a hold already taken, and the deletion on the server takes it only for the local
// digests.
SyncJobHold::SyncJobHold(SyncLock& lock, core::LockFile file)
    : lock_(&lock), file_(std::move(file)) {}

// The source must end up holding nothing: its null lock_ makes its destructor give nothing back,
// and the reset empties file_, which a move alone need not do.
SyncJobHold::SyncJobHold(SyncJobHold&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), file_(std::move(other.file_)) {
  other.file_.reset();
}

SyncJobHold& SyncJobHold::operator=(SyncJobHold&& other) noexcept {
  // Without this test a self-assignment would release the very locks the object is to keep.
  if (this != &other) {
    // What this object held goes back before it takes over the other's locks; overwriting lock_
    // first would leave the old lock taken for good.
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    file_ = std::move(other.file_);
    other.file_.reset();
  }
  return *this;
}

SyncJobHold::~SyncJobHold() {
  release();
}

void SyncJobHold::release() {
  // The file first: a job of this process waiting for the in-process lock then finds the file
  // free as well.
  file_.reset();
  // lock_ becomes null before give() runs, so a second release(), such as the destructor's after a
  // move, gives nothing back twice.
  if (lock_) std::exchange(lock_, nullptr)->give();
}

// No value means that somebody else holds one of the two locks: a job of this process the first,
// another holder of the file the second. Both have to be free.
std::optional<SyncJobHold> SyncJobHold::take_if_free(SyncLock& lock, const core::Config& cfg) {
  if (!lock.try_take()) return std::nullopt;
  try {
    auto file = core::LockFile::try_acquire(cfg.files().dir / core::SYNC_LOCK_FILE);
    if (!file) {
      // The in-process lock was already taken above; kept here, it would block each later job of
      // this process.
      lock.give();
      return std::nullopt;
    }
    return SyncJobHold(lock, std::move(*file));
  } catch (...) {
    // No SyncJobHold exists yet to give the lock back in its destructor, so the error path does it
    // by hand.
    lock.give();
    throw;
  }
}

// Takes the locks in the same order as take_if_free, but waits for them. An exception from opening
// the lock file reaches the caller with the in-process lock given back, so the caller holds
// nothing.
SyncJobHold SyncJobHold::take_waiting(SyncLock& lock, const core::Config& cfg) {
  lock.take();
  try {
    return SyncJobHold(lock, core::LockFile::acquire(cfg.files().dir / core::SYNC_LOCK_FILE));
  } catch (...) {
    lock.give();
    throw;
  }
}

void add_to_list(core::Config& cfg, const std::string& name, const std::string& folder) {
  core::ProjectEntry entry;
  entry.name = name;
  entry.path = folder;
  core::put_project(cfg, entry);
}

std::vector<ProjectFolder> existing_project_folders(
    const std::vector<core::ProjectEntry>& projects) {
  std::vector<ProjectFolder> out;
  for (const core::ProjectEntry& entry : projects) {
    // A project without a folder, or whose folder is not there now, is left out without an error:
    // a pass over the result neither syncs it nor counts it as failed.
    if (entry.path.empty() || !path_exists(sync::path_from_utf8(entry.path))) continue;
    out.push_back({entry.name, sync::path_from_utf8(entry.path)});
  }
  return out;
}

std::vector<ProjectFolder> existing_project_folders(const core::Config& cfg) {
  return existing_project_folders(core::listed_projects(cfg));
}

// The value is the cause of the failure, so no value is the good case: the server has answered.
std::optional<std::string> server_unanswered(const core::Config& cfg) {
  const core::ApiResult reply = sync::HttpServerClient(cfg).info(1, 15).result;
  if (reply) return std::nullopt;
  return request_failure_cause(cfg, reply);
}

namespace {

// --add names the project in its status but logs nothing; the others log it too.
Outcome added_sync_failed(const core::Config& cfg, AddedBy by, const std::string& name,
                          const std::exception& e) {
  if (by != AddedBy::command_line) core::log::error(std::string("Sync error: ") + e.what());
  const std::string cause = failure_cause(cfg, e);
  return {false, text::sync_failed(name, cause), cause};
}

}  // namespace

Outcome sync_added_project(core::Config& cfg, AddedBy by, const std::string& name,
                           const std::filesystem::path& folder) {
  try {
    // Only the cli asks the server first, so that a server that does not answer is reported before
    // the sync starts. The other two callers learn of it from the sync itself.
    if (by == AddedBy::cli) {
      // The cause is already in a user's words: failure_cause passes it on as it is.
      if (const auto cause = server_unanswered(cfg)) throw std::runtime_error(*cause);
    }
    const sync::SyncResult r = sync::sync_added_project(cfg, name, folder);
    const std::int64_t uploaded = r.pushed_files + r.pushed_claude;
    // The two zeros stand where a pass gives its deleted files and held deletions; an added
    // folder's note reports neither.
    const std::string note = text::outcome_note(r.conflicts, r.left_over, r.excluded,
                                                r.names_left_out, 0, 0, r.too_large);
    // Stamped before the save, so that the stamp is part of what is written. A save that throws
    // ends in the catch below and makes the outcome a failure.
    core::stamp_last_sync(cfg, name, r.left_over);
    core::save_config(cfg);
    // Files left behind still count as success: ok stays true, and the sentence and the left_over
    // count tell the difference.
    if (r.left_over > 0) {
      if (by != AddedBy::command_line) core::log::info(text::log_added_synced(name, uploaded));
      return {true, text::added_partly_synced(name, uploaded) + note, {}, r.left_over};
    }
    if (by == AddedBy::command_line)
      return {true, text::added_from_menu_synced(name, uploaded) + note, {}, r.left_over};
    core::log::info(text::log_added_synced(name, uploaded));
    return {true, text::added_synced(name, uploaded) + note, {}, r.left_over};
  } catch (const std::exception& e) {
    return added_sync_failed(cfg, by, name, e);
  }
}

// Syncs the projects one after another. A failure is recorded and the pass goes on with the next
// project, unless the cause would hit every project. The totals add up only the projects whose
// sync returned.
PassTotals sync_projects(core::Config& cfg, const std::vector<ProjectFolder>& projects,
                         const PassObserver& observer, bool allow_mass_deletion) {
  PassTotals totals;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const ProjectFolder& p = projects[i];
    // The position counts from 1: the first of three projects is announced as 1 of 3.
    if (observer.starting) observer.starting(p.name, i + 1, projects.size());
    try {
      const sync::SyncResult r = sync::sync_project(
          cfg, p.name, p.folder, sync::this_pc_name_rules(), allow_mass_deletion);
      totals.files += r.pushed_files + r.pulled_files;
      totals.claude += r.pushed_claude + r.pulled_claude;
      totals.conflicts += r.conflicts;
      totals.left_over += r.left_over;
      totals.excluded += r.excluded;
      totals.too_large += r.too_large;
      totals.names_left_out += r.names_left_out;
      totals.bytes_sent += r.bytes_sent;
      totals.bytes_received += r.bytes_received;
      totals.deleted += r.deleted;
      totals.deletions_held += r.deletions_held;
      core::stamp_last_sync(cfg, p.name, r.left_over);
      // An observer must not throw here: this is still inside the try, and the catch would list a
      // project that did sync as failed.
      if (observer.synced) observer.synced(p.name, r);
    } catch (const std::exception& e) {
      core::log::error_once("Sync error " + p.name + ": " + core::error_log_text(e));
      const std::string cause = failure_cause(cfg, e);
      // Asking again for each project left would only repeat the wait and the answer.
      const std::size_t last = fails_every_project(e) ? projects.size() : i + 1;
      // With five projects and a shared cause at i = 1, last is 5: projects 1 to 4 all get the
      // same cause, i becomes 4 and the loop ends. With a cause of its own, last is 2, only
      // project 1 is recorded and the loop goes on at 2. last is at least 1, so last - 1 cannot
      // wrap.
      for (std::size_t k = i; k < last; ++k) {
        totals.failed.push_back({projects[k].name, cause});
        if (observer.failed) observer.failed(projects[k].name, cause);
      }
      totals.all_synced = false;
      i = last - 1;
    }
  }
  // One save covers the stamps of the whole pass. Its failure goes to save_error and leaves
  // all_synced alone, since the files themselves have moved.
  try {
    core::save_config(cfg);
  } catch (const std::exception& e) {
    core::log::error(std::string("Sync error: ") + e.what());
    totals.save_error = e.what();
  }
  return totals;
}

namespace {

// A folder that did not exist before.
struct NewFolder {
  std::filesystem::path path;
  // The state before the import; true protects the folder from being removed after a failure.
  bool existed;
};

NewFolder folder_before(const std::filesystem::path& path) {
  // The error_code form keeps a path that cannot be examined from stopping the import with an
  // exception.
  std::error_code ec;
  return {path, std::filesystem::exists(path, ec)};
}

// A failed import leaves no empty folder of its own making behind.
void remove_if_made_and_empty(const NewFolder& folder) {
  std::error_code ec;
  // A folder that was never created makes is_empty fail, and one that holds anything is not empty;
  // both are left alone. remove does not descend into folders, so it cannot take files with it.
  if (!folder.existed && std::filesystem::is_empty(folder.path, ec) && !ec)
    std::filesystem::remove(folder.path, ec);
}

}  // namespace

ImportOutcome import_server_project(core::Config& cfg, const std::string& name,
                                    const std::filesystem::path& dest_parent, bool check_listing) {
  ImportOutcome out;
  std::vector<NewFolder> made;
  // Only a plain folder name is joined to dest_parent. For any other, `made` stays empty and a
  // failure has nothing to clean up.
  if (sync::is_plain_folder_name(name)) {
    const std::filesystem::path dest = dest_parent / sync::path_from_utf8(name);
    // Both folders are looked at before import_project runs; afterwards nobody could tell whether
    // the import had made them.
    made = {folder_before(claude::find_claude_dir(dest).first), folder_before(dest)};
  }
  try {
    // With check_listing, a name the server does not list fails with its own sentence before the
    // import starts.
    if (check_listing && sync::is_plain_folder_name(name)) {
      const core::ApiResult reply = sync::HttpServerClient(cfg).projects(false);
      if (!reply) throw std::runtime_error(request_failure_cause(cfg, reply));
      bool on_server = false;
      for (const auto& p : core::server_projects_from(*reply))
        on_server = on_server || p.name == name;
      if (!on_server) throw std::runtime_error(text::not_on_server(name));
    }
    out.result = sync::import_project(cfg, name, dest_parent);
    // A save that throws counts as a failed import too; the folders then stay as long as they hold
    // files.
    core::stamp_last_sync(cfg, name, out.result.left_over);
    core::save_config(cfg);
    core::log::info(text::log_imported(name, out.result.project_files, out.result.claude_files));
    out.ok = true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Import error: ") + e.what());
    out.error = failure_cause(cfg, e);
    for (const NewFolder& folder : made) remove_if_made_and_empty(folder);
  }
  return out;
}

// The request goes out without the sync lock. A null `lock` means that no hold is taken here for
// the local part either.
Outcome delete_on_server(core::Config& cfg, SyncLock* lock, const std::string& name) {
  const core::ApiResult reply = sync::HttpServerClient(cfg).delete_project(name);
  if (!reply) {
    const std::string cause = request_failure_cause(cfg, reply);
    return {false, text::delete_failed(name) + ": " + cause, cause};
  }
  // An answer arrived, but without a set "ok" the deletion counts as refused.
  if (!reply->is_object() || !core::counts_as_set(*reply, "ok")) {
    // The server's own words, when it gave any.
    const auto why = reply->is_object() ? reply->find("error") : reply->end();
    // The end test has to come first, since `why` may only be read when it points at a member.
    // Without a text from the server the cause stays empty and the status is the bare sentence.
    if (why == reply->end() || !why->is_string()) return {false, text::delete_failed(name), {}};
    const std::string cause = why->get<std::string>();
    return {false, text::delete_failed(name) + ": " + cause, cause};
  }
  // The project is already gone from the server, so trouble with the local digests is logged and
  // the outcome stays a success. The hold lasts until the end of this block, past the forgetting.
  try {
    std::optional<SyncJobHold> hold;
    if (lock != nullptr) hold.emplace(SyncJobHold::take_waiting(*lock, cfg));
    sync::forget_project_digests(cfg, name);
  } catch (const std::exception& e) {
    core::log::error("Hash state error " + name + ": " + e.what());
  }
  return {true, text::deleted_on_server(name), {}};
}

OptionsRead read_options(const core::Config& cfg, const std::string& name) {
  OptionsRead out;
  try {
    out.options = sync::read_project_options(cfg, name);
    // Set only once the read has returned, so ok never goes with options that were not read.
    out.ok = true;
  } catch (const std::exception& e) {
    out.cause = failure_cause(cfg, e);
    out.status = text::options_read_failed(name) + ": " + out.cause;
  }
  return out;
}

// One function for reading and setting: without `value` it reads the option, with one it sets it.
// Only a successful setting is logged.
OptionOutcome project_option(const core::Config& cfg, const std::string& name,
                             const std::string& option, std::optional<bool> value) {
  OptionOutcome out;
  try {
    const sync::ProjectOptions options = value ? sync::set_project_option(cfg, name, option, *value)
                                               : sync::read_project_options(cfg, name);
    // The value is taken from the options the call returned, not from the one asked for, and the
    // status is worded from it.
    out.value = sync::option_value(options, option);
    out.ok = true;
    out.status = value ? text::option_set(name, option, out.value) : text::option_value(out.value);
    if (value) {
      core::log::info("Option " + option + " of " + name + " set " + text::option_value(out.value));
    }
  } catch (const sync::OptionsUnsupported&) {
    out.cause = text::options_unsupported(option);
  } catch (const std::exception& e) {
    out.cause = failure_cause(cfg, e);
  }
  // The handlers fill only the cause; the sentence is put together here for both.
  if (!out.ok) out.status = text::option_failed(name, option) + ": " + out.cause;
  return out;
}

namespace {

void post_status(const std::shared_ptr<JobHost>& host, std::string text) {
  // The closure owns the text and shares the host, because it may run after the worker's own
  // variables are gone.
  host->post([host, text = std::move(text)] { host->set_status(text); });
}

void post_refresh(const std::shared_ptr<JobHost>& host) {
  host->post([host] { host->refresh_all(); });
}

void post_state(const std::shared_ptr<JobHost>& host, const std::string& name, SyncState state,
                std::string error = {}) {
  // The state is built now, on the worker, and travels as a copy inside the closure.
  host->post([host, name, st = ProjectState{state, std::move(error)}] {
    host->set_project_state(name, st);
  });
}

}  // namespace

void run_added_folder_job(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                          AddedBy by, const std::string& name,
                          const std::filesystem::path& folder) {
  try {
    // Waits for its turn, and holds both locks until the end of the try block. The row is shown as
    // syncing only after this line, so a waiting job does not pretend to be running.
    SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
    post_state(host, name, SyncState::syncing);
    const Outcome outcome = sync_added_project(cfg, by, name, folder);
    // The outcome is posted while the job still holds the lock.
    post_state(host, name, outcome.ok ? SyncState::synced : SyncState::failed, outcome.cause);
    post_status(host, outcome.status);
    // A failure changes only the row's state and the status line; the list is loaded anew only
    // after a success.
    if (outcome.ok) post_refresh(host);
  } catch (const std::exception& e) {
    // The lock file could not be opened: nothing ran.
    const Outcome outcome = added_sync_failed(cfg, by, name, e);
    post_state(host, name, SyncState::failed, outcome.cause);
    post_status(host, outcome.status);
  }
}

// The caller has already taken the hold and moves it in. The parameter is never read: its lifetime
// keeps the locks for the whole pass.
void run_sync_now_pass(core::Config& cfg, [[maybe_unused]] SyncJobHold hold,
                       const std::shared_ptr<JobHost>& host) {
  PassObserver observer;
  observer.starting = [&](const std::string& name, std::size_t, std::size_t) {
    post_state(host, name, SyncState::syncing);
    post_status(host, text::syncing_project(name));
  };
  // Projects whose deletions were held back, gathered during the pass so that the questions can
  // wait until it is over. A sync that holds 40 of 50 deletions leaves held = 40 and of = 50.
  struct Held {
    std::string name;
    std::int64_t held, of;
  };
  std::vector<Held> held;
  observer.synced = [&](const std::string& name, const sync::SyncResult& r) {
    post_state(host, name, SyncState::synced);
    if (r.deletions_held > 0) held.push_back({name, r.deletions_held, r.deletions_of});
  };
  observer.failed = [&](const std::string& name, const std::string& cause) {
    post_state(host, name, SyncState::failed, cause);
  };
  const std::vector<ProjectFolder> projects = existing_project_folders(cfg);
  const PassTotals totals = sync_projects(cfg, projects, observer);
  // One status line has room for one outcome: failed projects come before a failed save, and the
  // totals appear only when there is neither.
  if (!totals.failed.empty()) {
    post_status(host, text::pass_failed(totals.failed));
  } else if (totals.save_error) {
    post_status(host, text::error_status(*totals.save_error));
  } else {
    post_status(host, (totals.left_over > 0 ? text::sync_incomplete(totals.files, totals.claude)
                                            : text::sync_completed(totals.files, totals.claude)) +
                          text::moved_note(totals.bytes_sent, totals.bytes_received) +
                          text::outcome_note(totals.conflicts, totals.left_over, totals.excluded,
                                             totals.names_left_out, totals.deleted,
                                             totals.deletions_held, totals.too_large));
  }
  post_refresh(host);
  // The questions are posted after the status and the refresh. The observer was given only the
  // name, so the folder is looked up in the list the pass ran over.
  for (const Held& h : held) {
    for (const ProjectFolder& p : projects) {
      if (p.name != h.name) continue;
      // The project and both counts are copied into the closure, since this function's variables
      // may be gone when it runs.
      host->post([host, p, n = h.held, of = h.of] { host->ask_held_deletions(p, n, of); });
    }
  }
  // `hold` ends here: the lock is given back after the last post.
}

void run_allowed_deletions_job(core::Config& cfg, SyncLock& lock,
                               const std::shared_ptr<JobHost>& host, const ProjectFolder& project) {
  PassObserver observer;
  observer.starting = [&](const std::string& name, std::size_t, std::size_t) {
    post_state(host, name, SyncState::syncing);
    post_status(host, text::syncing_project(name));
  };
  observer.synced = [&](const std::string& name, const sync::SyncResult&) {
    post_state(host, name, SyncState::synced);
  };
  observer.failed = [&](const std::string& name, const std::string& cause) {
    post_state(host, name, SyncState::failed, cause);
  };
  try {
    SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
    // A pass over a single project with allow_mass_deletion set, which lets through the deletions
    // that an ordinary pass holds back.
    const PassTotals totals = sync_projects(cfg, {project}, observer, true);
    if (!totals.failed.empty()) {
      post_status(host, text::pass_failed(totals.failed));
    } else {
      // The held count is passed as 0, because this pass was told to carry such deletions out.
      post_status(
          host, (totals.left_over > 0 ? text::sync_incomplete(totals.files, totals.claude)
                                      : text::sync_completed(totals.files, totals.claude)) +
                    text::moved_note(totals.bytes_sent, totals.bytes_received) +
                    text::outcome_note(totals.conflicts, totals.left_over, totals.excluded,
                                       totals.names_left_out, totals.deleted, 0, totals.too_large));
    }
    post_refresh(host);
  } catch (const std::exception& e) {
    // The lock file could not be opened: nothing ran.
    post_status(host, text::sync_failed(project.name, failure_cause(cfg, e)));
  }
}

void run_import_job(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                    const std::string& name, const std::filesystem::path& dest_parent) {
  // Declared outside the try, because the reporting below happens after the hold has ended and the
  // locks are free again.
  ImportOutcome out;
  try {
    SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
    out = import_server_project(cfg, name, dest_parent);
  } catch (const std::exception& e) {
    // import_server_project logs and words its own failures; this handler is for those outside it,
    // such as a lock file that cannot be opened.
    core::log::error(std::string("Import error: ") + e.what());
    out.error = failure_cause(cfg, e);
  }
  // A failed import ends with the status line: no row state, no refresh and no box.
  if (!out.ok) {
    post_status(host, text::import_failed(out.error));
    return;
  }
  const std::string final_path = sync::utf8_text(out.result.destination);
  const std::int64_t left_over = out.result.left_over;
  const std::string box =
      left_over == 0
          ? text::imported_box(name, final_path, out.result.project_files, out.result.claude_files)
          : text::imported_partly_box(name, final_path, out.result.project_files,
                                      out.result.claude_files, left_over);
  // The row says "Incompleto" from the left-over count stamped with the import.
  post_state(host, name, SyncState::synced);
  post_status(host, (left_over == 0 ? text::imported_status(name, final_path)
                                    : text::imported_partly_status(name, final_path)) +
                        text::outcome_note(out.result.conflicts, left_over, out.result.excluded,
                                           out.result.names_left_out, 0, 0, out.result.too_large));
  post_refresh(host);
  // Last: the box holds the UI thread in its own loop until it is closed, and what comes
  // before it is then on screen behind it.
  host->post([host, box, left_over] {
    // An import that left files behind opens the error box, although its status line is that of an
    // import that was done in part.
    if (left_over == 0) {
      host->show_info(text::IMPORTED_TITLE, box);
    } else {
      host->show_error(text::IMPORTED_PARTLY_TITLE, box);
    }
  });
}

void run_server_deletion(core::Config& cfg, SyncLock& lock, const std::shared_ptr<JobHost>& host,
                         const std::string& name) {
  // Passing the lock makes delete_on_server wait for a running sync before it forgets the digests,
  // so the status is posted only after that wait. The refresh follows whatever the outcome.
  post_status(host, delete_on_server(cfg, &lock, name).status);
  post_refresh(host);
}

}  // namespace tavorin::appcore
