// The worker halves of the project actions: the sync jobs (add-folder, --add, "Sync ora",
// import) and the deletion from the server, with the holding of the sync lock that they share.
// No widgets: every result for the window goes through ActionHost::post.
#pragma once

#include "core/local_time.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sync_lock.h"
#include "core/lock_file.h"
#include "core/settings.h"

namespace tavorin {

// One sync job's hold on the sync lock: the in-process lock and the cross-process lock file
// (SYNC_LOCK_FILE in the settings directory, the one tavorin-cli takes too). Both are given back
// when the hold ends, on every way out of the job. Movable, so a job taken on the UI thread can
// be handed to its worker.
class SyncJobHold {
 public:
  // Takes both only if both are free, never waiting; no value when either is held.
  // Throws std::runtime_error when the lock file cannot be opened (nothing is held then).
  static std::optional<SyncJobHold> take_if_free(SyncLock& lock, const Config& cfg);
  // Waits for both. Throws like take_if_free.
  static SyncJobHold take_waiting(SyncLock& lock, const Config& cfg);

  SyncJobHold(SyncJobHold&& other) noexcept;
  SyncJobHold& operator=(SyncJobHold&& other) noexcept;
  SyncJobHold(const SyncJobHold&) = delete;
  ~SyncJobHold();

 private:
  void release();
  SyncJobHold(SyncLock& lock, LockFile file);
  SyncLock* lock_;
  std::optional<LockFile> file_;
};

// What the jobs need of the window. post may be called from any thread; it runs the closure
// on the UI thread, closures in posting order. The other three run on the UI thread only. Jobs
// hold it by shared pointer, and so do the closures they post, which may run after the job.
class ActionHost {
 public:
  virtual ~ActionHost() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual void set_status(const std::string& text) = 0;
  virtual void refresh_all() = 0;
  virtual void show_info(const std::string& title, const std::string& text) = 0;
};

// The two ways a folder is added; they differ in what their job stamps, logs and shows.
enum class AddedBy { button, command_line };

// The sync job after adding a folder: waits for the sync lock, syncs, and reports as the
// button or --add asks (see the table of the actions).
void run_added_folder_job(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                          AddedBy by, const std::string& name, const std::filesystem::path& folder);

// The "Sync ora" pass over every configured project whose folder exists, with the hold that
// the UI thread took if free.
void run_sync_now_pass(Config& cfg, [[maybe_unused]] SyncJobHold hold,
                       const std::shared_ptr<ActionHost>& host);

// The import job: waits for the sync lock, imports `name` into `dest_parent`, stamps, saves,
// logs, and posts the box "Importato!", a reload and the status.
void run_import_job(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                    const std::string& name, const std::filesystem::path& dest_parent);

// The seven lines of the box "Importato!".
std::string imported_box_text(const std::string& name, const std::string& final_path,
                              std::int64_t project_files, std::int64_t claude_files);

// The deletion worker: POST /project/delete, then the status and a reload. When the server
// confirms (`ok` set), the project's digests of both categories are dropped from the hash state
// (holding the sync lock, since transfers rewrite that file), so a project added again later
// sends all its files.
void run_server_deletion(Config& cfg, SyncLock& lock, const std::shared_ptr<ActionHost>& host,
                         const std::string& name);

}  // namespace tavorin
