// The sync jobs of the project actions and the deletion worker.
#include "app/project_jobs.h"

#include "core/local_time.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "app/project_paths.h"
#include "core/api.h"
#include "core/log.h"
#include "core/protocol.h"
#include "sync/project_sync.h"

namespace tavorin {

// Runs the slow half of the project actions on worker threads and keeps them from overlapping
// through one two-part lock. A job gets a SyncJobHold, either by waiting or from the UI thread,
// calls the sync or import code, stamps and saves the settings where its action asks for it, and
// posts closures to the ActionHost, which runs them in posting order. Failures end as log lines or
// status texts. The deletion differs: it asks the server without the lock and takes a hold only to
// clean up the local digests.
SyncJobHold::SyncJobHold(SyncLock& lock, LockFile file) : lock_(&lock), file_(std::move(file)) {}

// A moved-from optional still contains a value, so the source's file_ is reset by hand; with lock_
// null as well, its destructor gives nothing back twice.
SyncJobHold::SyncJobHold(SyncJobHold&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), file_(std::move(other.file_)) {
  other.file_.reset();
}

SyncJobHold& SyncJobHold::operator=(SyncJobHold&& other) noexcept {
  if (this != &other) {
    // What this hold had is given back before the new pair is taken over. The self-assignment
    // check keeps a hold from releasing itself here.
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
  // The pointer is cleared as the lock is given, so a second release() does nothing.
  if (lock_) std::exchange(lock_, nullptr)->give();
}

std::optional<SyncJobHold> SyncJobHold::take_if_free(SyncLock& lock, const Config& cfg) {
  // The in-process lock comes first, then the file, the reverse of release(). If the file is held
  // elsewhere or cannot be opened, the lock already taken must be given back, or later jobs would
  // wait forever.
  if (!lock.try_take()) return std::nullopt;
  try {
    auto file = LockFile::try_acquire(cfg.files().dir / SYNC_LOCK_FILE);
    if (!file) {
      lock.give();
      return std::nullopt;
    }
    return SyncJobHold(lock, std::move(*file));
  } catch (...) {
    lock.give();
    throw;
  }
}

SyncJobHold SyncJobHold::take_waiting(SyncLock& lock, const Config& cfg) {
  // The in-process lock stays taken while this thread waits for the file, so take_if_free returns
  // no value during that wait too.
  lock.take();
  try {
    return SyncJobHold(lock, LockFile::acquire(cfg.files().dir / SYNC_LOCK_FILE));
  } catch (...) {
    lock.give();
    throw;
  }
}

namespace {

// Sets `last_sync` of an entry that must still be there: a project removed from the list while
// its job ran is not re-created.
void stamp_last_sync(Config& cfg, const std::string& name) {
  // When the entry is gone the change below throws, and the calling job treats that like a failed
  // sync.
  const std::string now = local_time_text("%Y-%m-%d %H:%M");
  cfg.change([&](Json& d) {
    auto projects = d.find("projects");
    if (projects == d.end() || !projects->is_object() || !projects->contains(name))
      throw std::runtime_error("project '" + name + "' is no longer in the list");
    (*projects)[name]["last_sync"] = now;
  });
}

void post_status(const std::shared_ptr<ActionHost>& host, std::string text) {
  // The closure owns the text and a share of the host, since it may run after the job has
  // returned.
  host->post([host, text = std::move(text)] { host->set_status(text); });
}

void post_refresh(const std::shared_ptr<ActionHost>& host) {
  host->post([host] { host->refresh_all(); });
}

}  // namespace

void run_added_folder_job(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                          AddedBy by, const std::string& name,
                          const std::filesystem::path& folder) {
  // Only a folder added by the button logs its failure and names the project in the status.
  auto report = [&](const std::exception& e) {
    if (by == AddedBy::button) {
      log::error(std::string("Sync error: ") + e.what());
      post_status(host, "Errore sync '" + name + "': " + e.what());
    } else {
      post_status(host, std::string("Errore: ") + e.what());
    }
  };
  try {
    SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
    // The failure is reported while the job still holds the lock.
    try {
      const SyncResult r = sync_added_project(cfg, name, folder);
      // Only uploads count here: 12 project files and 3 Claude files show as 15.
      const std::int64_t total = r.pushed_files + r.pushed_claude;
      if (by == AddedBy::button) {
        // A folder added with --add skips the stamp, the save and the log line.
        stamp_last_sync(cfg, name);
        save_config(cfg);
        log::info("Sync " + name + ": " + std::to_string(total) + " file pushati");
        post_status(host, "'" + name + "' sincronizzato: " + std::to_string(total) +
                              " file caricati" + outcome_note(r.conflicts, r.left_over));
      } else {
        post_status(host, "'" + name + "' sincronizzato: " + std::to_string(total) + " file" +
                              outcome_note(r.conflicts, r.left_over));
      }
      post_refresh(host);
    } catch (const std::exception& e) {
      report(e);
    }
  } catch (const std::exception& e) {
    report(e);  // the lock file could not be opened: nothing ran
  }
}

void run_sync_now_pass(Config& cfg, [[maybe_unused]] SyncJobHold hold,
                       const std::shared_ptr<ActionHost>& host) {
  std::int64_t total_files = 0;
  std::int64_t total_claude = 0;
  std::int64_t conflicts = 0;
  std::int64_t left_over = 0;
  // The loop walks a copy, because stamp_last_sync changes the settings during the pass. A project
  // added meanwhile waits for the next pass; a missing or malformed list gives an empty object and
  // zero totals.
  const Json projects = cfg.read([](const Json& d) {
    auto it = d.find("projects");
    return it != d.end() && it->is_object() ? *it : Json::object();
  });
  for (const auto& [name, entry] : projects.items()) {
    const std::string path_text = entry_path(entry);
    // Entries with no path or no existing folder are passed over without a status or a log line.
    if (path_text.empty() || !path_exists(path_from_utf8(path_text))) continue;
    post_status(host, "Sync '" + name + "'...");
    try {
      const SyncResult r = sync_project(cfg, name, path_from_utf8(path_text));
      // Both directions count: 3 pushed and 2 pulled add 5. The sums come before the stamp, so
      // files already transferred stay counted if the stamp throws.
      total_files += r.pushed_files + r.pulled_files;
      total_claude += r.pushed_claude + r.pulled_claude;
      conflicts += r.conflicts;
      left_over += r.left_over;
      stamp_last_sync(cfg, name);
    } catch (const std::exception& e) {
      // One project's failure does not stop the pass; the next one still gets its turn.
      log::error("Sync error " + name + ": " + e.what());
    }
  }
  try {
    // Saved once for all the stamps; a failure is logged and the closing status is still posted.
    save_config(cfg);
  } catch (const std::exception& e) {
    log::error(std::string("Sync error: ") + e.what());
  }
  post_status(host, "Sync completato: " + std::to_string(total_files) + " file, " +
                        std::to_string(total_claude) + " dati Claude | " +
                        local_time_text("%H:%M") + outcome_note(conflicts, left_over));
  post_refresh(host);
  // `hold` ends here: the lock is given back after the last post.
}

std::string imported_box_text(const std::string& name, const std::string& final_path,
                              std::int64_t project_files, std::int64_t claude_files) {
  // The second and sixth lines are blank, setting the path and counts apart.
  return "Progetto '" + name + "' importato!\n\nPercorso: " + final_path +
         "\nFile: " + std::to_string(project_files) +
         "\nDati Claude: " + std::to_string(claude_files) +
         "\n\nOra puoi aprire la cartella con VS Code.";
}

void run_import_job(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                    const std::string& name, const std::filesystem::path& dest_parent) {
  auto report = [&](const std::exception& e) {
    log::error(std::string("Import error: ") + e.what());
    post_status(host, std::string("Errore import: ") + e.what());
  };
  try {
    SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
    try {
      const ImportResult r = import_project(cfg, name, dest_parent);
      stamp_last_sync(cfg, name);
      save_config(cfg);
      log::info("Import " + name + ": " + std::to_string(r.project_files) + " file, " +
                std::to_string(r.claude_files) + " claude data");
      // The path shown is the one the import reports, not one rebuilt from dest_parent and name.
      const std::string final_path = utf8_of(r.destination);
      const std::string box = imported_box_text(name, final_path, r.project_files, r.claude_files);
      // Posted in this order, the box comes first and the import's status text is set last.
      host->post([host, box] { host->show_info("Importato!", box); });
      post_refresh(host);
      post_status(host, "'" + name + "' importato in " + final_path +
                            outcome_note(r.conflicts, r.left_over));
    } catch (const std::exception& e) {
      report(e);
    }
  } catch (const std::exception& e) {
    report(e);
  }
}

void run_server_deletion(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                         const std::string& name) {
  const std::optional<Json> reply = api_call(cfg, "/project/delete", Json{{"project", name}});
  // No reply, a reply that is not an object, or one without ok set all count as not deleted.
  const bool deleted = reply && reply->is_object() && counts_as_set(*reply, "ok");
  if (deleted) {
    try {
      // This hold ends with the try block, before the posts. If the cleanup fails the status still
      // says deleted, as the server has confirmed it.
      SyncJobHold hold = SyncJobHold::take_waiting(lock, cfg);
      forget_project_digests(cfg, name);
    } catch (const std::exception& e) {
      log::error("Hash state error " + name + ": " + e.what());
    }
    post_status(host, "'" + name + "' eliminato dal server");
  } else {
    post_status(host, "Errore eliminazione '" + name + "' dal server");
  }
  post_refresh(host);
}

}  // namespace tavorin
