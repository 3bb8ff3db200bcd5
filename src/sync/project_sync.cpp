// One project brought in step in both directions, and the import of a server project.
#include "sync/project_sync.h"

#include <optional>
#include <stdexcept>

#include "claude/history.h"
#include "claude/session_dir.h"
#include "core/private_files.h"
#include "core/project_list.h"
#include "core/protocol.h"
#include "sync/delta_sync.h"
#include "sync/hash_state.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/quiet_check.h"
#include "sync/scan_record.h"
#include "sync/transfer.h"
#include "sync/transfer_error.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

bool is_plain_folder_name(const std::string& name, const NameRules& names) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos &&
         !unholdable_here(name, names);
}

namespace {

// What one category gave.
struct Moved {
  std::int64_t pushed = 0;
  std::int64_t pulled = 0;
  std::int64_t conflicts = 0;
  std::int64_t left_over = 0;
  std::int64_t excluded = 0;               // files the scan left out, and listed ones the rules do
  std::int64_t names_left_out = 0;         // server files this PC cannot hold by name
  std::optional<TransferError> refusal;    // pushed files the server refused
  std::optional<std::int64_t> generation;  // the project's counter with the listing
  bool gitignore = false;                  // whether its .gitignore files counted
  std::int64_t deleted = 0;
  std::int64_t deletions_held = 0;
  std::int64_t too_large = 0;  // of `excluded`, the files left out for their size
  std::int64_t deletions_of = 0;
  std::optional<std::string> folders_print = {};  // the empty folders agreed on (CategoryResult)
  std::int64_t excluded_there = 0;                // the listed files the rules leave out
};

void add_refusal(std::optional<TransferError>& into, const std::optional<TransferError>& more) {
  if (!more) return;
  into = into ? into->with_more_refused(more->refused_files) : more;
}
// The file bytes a job moved, from the process's progress counters: one job runs at a time
// (the caller holds the sync lock), so their growth over the job is the job's.
class Moving {
 public:
  Moving()
      : sent_(transfer_progress().bytes_sent.load()),
        received_(transfer_progress().bytes_placed.load()) {}
  std::int64_t sent() const { return transfer_progress().bytes_sent - sent_; }
  std::int64_t received() const { return transfer_progress().bytes_placed - received_; }

 private:
  std::int64_t sent_, received_;
};

// One category, through the listing or, on a server without it, by the classic push and pull.
Moved sync_category(ServerClient& client, core::Config& cfg, HashRecorder& rec,
                    const std::string& project, const fs::path& folder, const std::string& category,
                    bool push, const NameRules& names, bool allow_mass_deletion = false) {
  ConflictNaming naming = conflict_naming(cfg.pc_name());
  CategoryJob job{project, category, folder, push, names};
  job.allow_mass_deletion = allow_mass_deletion;
  // The project's own rules apply to its files, never to the session data.
  job.own_rules = category == core::CATEGORY_PROJECT_FILES;
  // .tavorinignore as this PC holds it, until the listing's copy is taken (sync_by_listing); the
  // .gitignore files count only through the server's options, which a listing's sync reads.
  const IgnoreRules own(folder, false);
  const IgnoreRules& rules = job.own_rules ? own : IgnoreRules::none();
  naming.rules = &rules;
  const std::string key = hash_state_key(project, category);
  // What a killed run left moved aside is back, or a copy, before anything is decided.
  recover_moved_aside(folder, naming, category == core::CATEGORY_CLAUDE_DATA,
                      [&](const std::string& rel) { return rec.find(key, rel); });
  Moved moved;
  if (const auto by_listing = sync_by_listing(client, cfg, rec, job, naming)) {
    moved = {by_listing->pushed,    by_listing->pulled,     by_listing->conflicts,
             by_listing->left_over, by_listing->excluded,   by_listing->names_left_out,
             by_listing->refusal,   by_listing->generation, by_listing->gitignore};
    moved.deleted = by_listing->deleted;
    moved.deletions_held = by_listing->deletions_held;
    moved.too_large = by_listing->too_large;
    moved.deletions_of = by_listing->deletions_of;
    moved.folders_print = by_listing->folders_print;
    moved.excluded_there = by_listing->excluded_there;
    return moved;
  }
  if (push) {
    const ScanResult scanned = scan_with_record(cfg, key, folder, rules);
    moved.excluded = scanned.excluded;
    moved.too_large = scanned.too_large;
    const auto changed = changed_since_recorded(rec, key, scanned.files);
    const PushOutcome out = push_entries(client, cfg, rec, project, category, changed);
    moved.pushed = out.saved;
    moved.left_over += out.refused + out.moved_on;
    add_refusal(moved.refusal, out.refusal);
  }
  rec.state().map(key);
  PullOutcome pulled = pull_pages(client, cfg, rec, project, folder, category, naming);
  moved.pulled = pulled.written;
  moved.conflicts = static_cast<std::int64_t>(pulled.kept.size());
  moved.left_over += pulled.failed;
  if (!pulled.complete) ++moved.left_over;
  if (push && !pulled.kept.empty()) {
    std::vector<FileEntry> copies;
    for (const KeptCopy& k : pulled.kept) {
      copies.push_back(k.entry());
      if (k.note) copies.push_back(*k.note);
    }
    std::vector<const FileEntry*> send;
    for (const FileEntry& c : copies) send.push_back(&c);
    const PushOutcome out = push_entries(client, cfg, rec, project, category, send);
    moved.pushed += out.saved;
    moved.left_over += out.refused + out.moved_on;
    add_refusal(moved.refusal, out.refusal);
  }
  return moved;
}

}  // namespace

std::string to_text(const SyncResult& r) {
  std::string text = "{'pushed_files': " + std::to_string(r.pushed_files) +
                     ", 'pushed_claude': " + std::to_string(r.pushed_claude) +
                     ", 'pulled_files': " + std::to_string(r.pulled_files) +
                     ", 'pulled_claude': " + std::to_string(r.pulled_claude);
  // A sync that ended in step reads as it always did.
  if (r.conflicts != 0 || r.left_over != 0) {
    text += ", 'conflicts': " + std::to_string(r.conflicts) +
            ", 'left_over': " + std::to_string(r.left_over);
  }
  if (r.excluded != 0) text += ", 'excluded': " + std::to_string(r.excluded);
  if (r.names_left_out != 0) text += ", 'names_left_out': " + std::to_string(r.names_left_out);
  if (r.deleted != 0) text += ", 'deleted': " + std::to_string(r.deleted);
  if (r.deletions_held != 0) text += ", 'deletions_held': " + std::to_string(r.deletions_held);
  return text + "}";
}

SyncResult sync_project(core::Config& cfg, const std::string& project_name,
                        const fs::path& local_path, const NameRules& names,
                        bool allow_mass_deletion) {
  HttpServerClient client(cfg);
  return sync_project(client, cfg, project_name, local_path, names, allow_mass_deletion);
}

SyncResult sync_project(ServerClient& client, core::Config& cfg, const std::string& project_name,
                        const fs::path& local_path, const NameRules& names,
                        bool allow_mass_deletion) {
  SyncResult result;
  const Moving moving;
  // Located once: the same folder is synced for both directions.
  const fs::path claude_proj = claude::find_claude_dir(local_path).first;
  // Nothing changed on the server since the last sync ended in step, nor here: nothing can
  // move, and neither the listing nor the hash state is read.
  if (const std::optional<QuietMark> mark = read_quiet_mark(cfg, project_name)) {
    const std::optional<std::int64_t> now = server_counter(client, project_name);
    LeftOutCounts here;
    if (now && *now == mark->generation &&
        unchanged_here(cfg, project_name, local_path, claude_proj, *mark, &here)) {
      // What is left out is said as the listing's sync said it.
      result.names_left_out = mark->names_left_out;
      result.excluded = here.excluded + mark->excluded_there;
      result.too_large = here.too_large;
      return result;
    }
    // Until this sync ends in step, nothing vouches for the project.
    write_quiet_mark(cfg, project_name, std::nullopt);
  }
  HashRecorder rec(cfg);
  const Moved files = sync_category(client, cfg, rec, project_name, local_path,
                                    core::CATEGORY_PROJECT_FILES, true, names, allow_mass_deletion);
  core::create_private_folders(claude_proj);
  const Moved claude = sync_category(client, cfg, rec, project_name, claude_proj,
                                     core::CATEGORY_CLAUDE_DATA, true, names);
  rec.finish();
  result.pushed_files = files.pushed;
  result.pulled_files = files.pulled;
  result.pushed_claude = claude.pushed;
  result.pulled_claude = claude.pulled;
  result.conflicts = files.conflicts + claude.conflicts;
  result.left_over = files.left_over + claude.left_over;
  result.excluded = files.excluded + claude.excluded;
  result.too_large = files.too_large + claude.too_large;
  result.names_left_out = files.names_left_out + claude.names_left_out;
  result.bytes_sent = moving.sent();
  result.bytes_received = moving.received();
  result.deleted = files.deleted;
  result.deletions_held = files.deletions_held;
  result.deletions_of = files.deletions_of;
  // A branched session is new to the history as much as one that arrived.
  if (claude.pulled > 0 || claude.conflicts > 0) {
    claude::update_history_for_sessions(local_path, claude_proj);
  }
  // Files the server refused did not hold back the rest of the sync; the error that counts them
  // comes once everything else has moved.
  std::optional<TransferError> refused = files.refusal;
  add_refusal(refused, claude.refusal);
  if (refused) throw *refused;
  // In step with the server as both listings found it, and nothing changed on it between them:
  // the next sync may be quiet. A push of this sync raised the counter past the mark, so the
  // next one lists again and marks then.
  // Held-back deletions are not in step: the next sync must meet them again.
  if (result.left_over == 0 && result.conflicts == 0 && result.deletions_held == 0 &&
      files.generation && files.generation == claude.generation) {
    write_quiet_mark(
        cfg, project_name,
        QuietMark{
            *files.generation, files.gitignore,
            rec.state()
                .map(hash_state_key(project_name, core::CATEGORY_PROJECT_FILES))
                .fingerprint(),
            rec.state().map(hash_state_key(project_name, core::CATEGORY_CLAUDE_DATA)).fingerprint(),
            files.folders_print, result.names_left_out,
            files.excluded_there + claude.excluded_there, client.largest_file()});
  }
  return result;
}

SyncResult sync_added_project(core::Config& cfg, const std::string& project_name,
                              const fs::path& local_path, const NameRules& names) {
  forget_project_digests(cfg, project_name);
  return sync_project(cfg, project_name, local_path, names);
}

ImportResult import_project(core::Config& cfg, const std::string& project_name,
                            const fs::path& dest_parent, const NameRules& names) {
  HttpServerClient client(cfg);
  return import_project(client, cfg, project_name, dest_parent, names);
}

ImportResult import_project(ServerClient& client, core::Config& cfg,
                            const std::string& project_name, const fs::path& dest_parent,
                            const NameRules& names) {
  if (!is_plain_folder_name(project_name, {})) {
    throw std::runtime_error("'" + project_name + "' is not a valid folder name");
  }
  if (const auto why = unholdable_here(project_name, names)) {
    throw std::runtime_error("'" + project_name +
                             "' is not a valid folder name on this PC: " + *why);
  }
  ImportResult result;
  const Moving moving;
  result.destination = dest_parent / path_from_utf8(project_name);
  fs::create_directories(result.destination);
  HashRecorder rec(cfg);
  const Moved files = sync_category(client, cfg, rec, project_name, result.destination,
                                    core::CATEGORY_PROJECT_FILES, false, names);
  const fs::path claude_proj = claude::find_claude_dir(result.destination).first;
  core::create_private_folders(claude_proj);
  const Moved claude = sync_category(client, cfg, rec, project_name, claude_proj,
                                     core::CATEGORY_CLAUDE_DATA, false, names);
  rec.finish();
  result.project_files = files.pulled;
  result.claude_files = claude.pulled;
  result.conflicts = files.conflicts + claude.conflicts;
  result.left_over = files.left_over + claude.left_over;
  result.excluded = files.excluded + claude.excluded;
  result.too_large = files.too_large + claude.too_large;
  result.names_left_out = files.names_left_out + claude.names_left_out;
  result.bytes_received = moving.received();
  if (claude.pulled > 0 || claude.conflicts > 0) {
    claude::update_history_for_sessions(result.destination, claude_proj);
  }

  const std::string destination_text = utf8_text(result.destination);
  core::ProjectEntry entry;
  entry.name = project_name;
  entry.path = destination_text;
  entry.imported = true;
  core::put_project(cfg, entry);
  core::save_config(cfg);
  return result;
}

std::optional<core::ServerProject> find_server_project(const core::Config& cfg,
                                                       const std::string& name) {
  HttpServerClient client(cfg);
  return find_server_project(client, name);
}

std::optional<core::ServerProject> find_server_project(ServerClient& client,
                                                       const std::string& name) {
  const core::ApiResult reply = client.projects(false);
  if (!reply) throw TransferError(reply);
  for (core::ServerProject& p : core::server_projects_from(*reply)) {
    if (p.name == name) return std::move(p);
  }
  return std::nullopt;
}

void forget_project_digests(core::Config& cfg, const std::string& name) {
  HashRecorder rec(cfg);
  const bool had_files = rec.state().erase(hash_state_key(name, core::CATEGORY_PROJECT_FILES));
  const bool had_claude = rec.state().erase(hash_state_key(name, core::CATEGORY_CLAUDE_DATA));
  const bool had_file_folders =
      rec.state().erase(folder_record_key(name, core::CATEGORY_PROJECT_FILES));
  const bool had_claude_folders =
      rec.state().erase(folder_record_key(name, core::CATEGORY_CLAUDE_DATA));
  const bool had_folders = had_file_folders || had_claude_folders;
  if (had_files || had_claude || had_folders) rec.touch();
  rec.finish();
  write_quiet_mark(cfg, name, std::nullopt);
}

}  // namespace tavorin::sync
