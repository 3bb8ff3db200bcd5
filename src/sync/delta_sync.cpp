// The three-digest decision and its execution for one category.
#include "sync/delta_sync.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/error_reason.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "sync/block_transfer.h"
#include "sync/deletions.h"
#include "sync/exclusion.h"
#include "sync/held_names.h"
#include "sync/left_out.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/project_options.h"
#include "sync/remote_path.h"
#include "sync/scan_record.h"
#include "sync/server_files.h"
#include "sync/transfer.h"

namespace tavorin::sync {
namespace {

// A path the project excludes is never written, renamed or pushed here, whatever the server
// lists: it is named once and left alone.
// What the project's rule files leave out is counted in `by_rules`.
bool excluded_from_listing(const ListedFile& there, const std::filesystem::path& folder,
                           const IgnoreRules& rules, RulesLeftOut& by_rules) {
  const Exclusion ex = exclusion_of(there.path, false, rules);
  if (!ex.excluded) return false;
  if (ex.by_rules.empty()) {
    name_left_out("path \"" + core::printable_text(there.path) +
                      "\" is listed by the server and excluded here; it is left alone",
                  folder);
  } else {
    by_rules.add("path \"" + core::printable_text(there.path) +
                 "\" is listed by the server and left out by " + ex.by_rules);
  }
  return true;
}

bool is_rule_file(const std::string& path, bool gitignore) {
  if (path == TAVORINIGNORE) return true;
  if (!gitignore) return false;
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string_view(path)
                                     : std::string_view(path).substr(slash + 1)) == GITIGNORE;
}

// Whether the project holds a .gitignore: at the root here, or anywhere on the server.
bool has_gitignore(const ServerListing& server, const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder / path_from_utf8(GITIGNORE), ec)) return true;
  return std::any_of(server.files().begin(), server.files().end(), [](const ListedFile& f) {
    const std::size_t n = GITIGNORE.size();
    return f.path.ends_with(GITIGNORE) &&
           (f.path.size() == n || f.path[f.path.size() - n - 1] == '/');
  });
}

// Whether nothing at all is at the path here: a file the scan did not list but that is there
// (left out, unreadable) was not deleted.
bool absent_here(const std::filesystem::path& folder, const std::string& path) {
  std::string local = path;
  for (char& c : local) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder / path_from_utf8(local), ec);
  return status.type() == std::filesystem::file_type::not_found;
}

// Places the listed rule files this PC should take from the server (the server changed them,
// or this PC has none), shallowest first, each only where the rules placed so far do not leave
// it out; returns the rules as they then stand. `pulled` counts the files written.
std::unique_ptr<IgnoreRules> take_rule_files(ServerClient& client, const core::Config& cfg,
                                             HashRecorder& rec, const CategoryJob& job,
                                             const ServerListing& server, ConflictNaming naming,
                                             const std::string& key, std::int64_t& pulled) {
  auto rules = std::make_unique<IgnoreRules>(job.folder, job.gitignore);
  std::optional<bool> deletions;  // asked once, and only when a rule file was deleted here
  auto deletions_on = [&] {
    if (!deletions) deletions = job.push && read_project_options(client, job.project).deletions;
    return *deletions;
  };
  std::map<std::size_t, std::vector<const ListedFile*>> by_depth;
  for (const ListedFile& there : server.files()) {
    if (!there.link.empty() || !is_rule_file(there.path, job.gitignore)) continue;
    by_depth[static_cast<std::size_t>(std::count(there.path.begin(), there.path.end(), '/'))]
        .push_back(&there);
  }
  for (const auto& [depth, files] : by_depth) {
    std::vector<WantedFile> wanted;
    std::unordered_map<std::string, const ListedFile*> listed;
    for (const ListedFile* there : files) {
      if (is_excluded(there->path, *rules)) continue;
      std::string local_path = there->path;
      for (char& c : local_path) {
        if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
      }
      const std::filesystem::path full = job.folder / path_from_utf8(local_path);
      std::optional<std::string> local;
      std::error_code ec;
      if (is_link(full)) continue;
      if (std::filesystem::is_regular_file(full, ec)) {
        try {
          local = file_hash(full);
        } catch (const std::exception&) {
          continue;  // unreadable: the main pass decides
        }
      }
      const std::string* agreed = rec.state().map(key).find(there->path);
      const Action a = decide(local ? &*local : nullptr, agreed, &there->md5);
      if (a != Action::pull) continue;
      // Deleted here since agreed: with the project's deletions on, the main pass deletes it.
      if (!local && agreed && *agreed == there->md5 && absent_here(job.folder, there->path) &&
          deletions_on()) {
        continue;
      }
      WantedFile w;
      w.path = there->path;
      w.size = there->size;
      wanted.push_back(std::move(w));
      listed.emplace(there->path, there);
    }
    if (wanted.empty()) continue;
    naming.rules = rules.get();
    std::vector<WrittenFile> written;  // for the scan record
    std::mutex written_lock;           // take runs on several threads
    auto take = [&](FetchedFile& file) {
      const ListedFile& there = *listed.at(file.path);
      if (file.offset || core::md5_hex(file.content) != there.md5) return false;
      try {
        const Placement placed =
            place_server_file(job.folder, file.path, file.content, there.md5, rec, key, naming,
                              false, file.executable, file.mtime_ns);
        std::lock_guard guard(written_lock);
        if (placed.stamp.ok) written.push_back({file.path, placed.stamp, there.md5});
        if (placed.how != Placed::equal) ++pulled;
        return true;
      } catch (const std::exception& e) {
        core::log::error("Pull file error " + core::printable_text(file.path) + ": " + e.what());
        return false;
      }
    };
    fetch_server_files(client, cfg, job.project, job.category, wanted, take, [&rec, &job] {
      core::flush_writes(job.folder);
      rec.commit();
    });
    note_written_files(cfg, key, written);
    rules = std::make_unique<IgnoreRules>(job.folder, job.gitignore);
  }
  return rules;
}

// Whether the server's version of `there` may not take its place on this PC: a link here is
// never replaced with a file (nor written through), and a listed link is not made by a PC that
// makes none. Named once when so.
bool server_version_left_out(const ListedFile& there, const std::filesystem::path& folder) {
  std::string why;
  if (!there.link.empty()) {
    if (!can_make_links()) why = "is a link on the server, which this PC does not make";
  } else {
    std::string local = there.path;
    for (char& c : local) {
      if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
    }
    if (is_link(folder / path_from_utf8(local))) {
      why = "is a link here and a file on the server; the link is kept";
    }
  }
  if (why.empty()) return false;
  name_left_out("path \"" + core::printable_text(there.path) + "\" " + why, folder);
  return true;
}

// What deletions one sync carries out, for a project whose deletions are on.
struct DeletionPlan {
  std::vector<GonePath> gone_here;     // deleted here since agreed: deleted on the server
  std::vector<GonePath> gone_there;    // deleted on the server at the agreed version: trashed here
  std::vector<std::string> forgotten;  // gone on both sides: the agreed digest is dropped
  // Paths neither pushed nor fetched this sync: those above, or all the guard held back.
  std::unordered_set<std::string> untouched;
  std::int64_t held_back = 0;  // deletions the guard held back
  std::int64_t of = 0;         // the project's files they were counted against
};

// Three digests decide a deletion as they decide an edit: a file gone here goes on the server
// only while the server holds the version agreed (an edit made elsewhere is pulled instead), and
// one the server deleted goes here only while this PC holds that same version (an edit made here
// is pushed instead). A deletion whose content comes back under a new path in the same sync is
// a move, and counts for nothing against the guard.
DeletionPlan plan_deletions(ServerClient& client, const CategoryJob& job,
                            const ServerListing& server, const std::vector<FileEntry>& local,
                            const std::unordered_map<std::string_view, const FileEntry*>& here,
                            const DigestMap& base) {
  DeletionPlan plan;
  std::vector<GonePath> gone_here;
  std::vector<const FileEntry*> maybe_gone_there;
  std::vector<std::string> both_gone;
  std::unordered_set<std::string_view> new_here, new_there;  // digests of new files
  std::int64_t listed_only = 0;
  for (const ListedFile& there : server.files()) {
    if (here.contains(there.path)) continue;
    ++listed_only;
    const std::string* agreed = base.find(there.path);
    if (!agreed) {
      new_there.insert(there.md5);
    } else if (*agreed == there.md5 && absent_here(job.folder, there.path)) {
      gone_here.push_back({there.path, there.md5});
    }
  }
  for (const FileEntry& f : local) {
    if (server.find(f.path)) continue;
    const std::string* agreed = base.find(f.path);
    if (!agreed) {
      new_here.insert(f.hash);
    } else if (*agreed == f.hash) {
      maybe_gone_there.push_back(&f);
    }
  }
  for (const std::string& path : base.paths()) {
    if (!here.contains(path) && !server.find(path) && absent_here(job.folder, path)) {
      both_gone.push_back(path);
    }
  }
  // Gone on both sides, the agreed digest says nothing any more: the file coming back on either
  // side is a new file, whatever the option (without it the decision would be the same).
  plan.forgotten = std::move(both_gone);
  if (gone_here.empty() && maybe_gone_there.empty()) return plan;
  // Asked only when something could be deleted: a sync that deletes nothing asks nothing new.
  if (!read_project_options(client, job.project).deletions) return plan;
  std::vector<GonePath> gone_there;
  if (!maybe_gone_there.empty()) {
    std::vector<std::string> paths;
    for (const FileEntry* f : maybe_gone_there) paths.push_back(f->path);
    const auto stones = server_tombstones(client, job.project, job.category, paths);
    for (const FileEntry* f : maybe_gone_there) {
      if (!stones) break;
      const auto it = stones->find(f->path);
      if (it != stones->end() && it->second == f->hash) gone_there.push_back({f->path, f->hash});
    }
  }
  std::int64_t losses = 0;
  for (const GonePath& g : gone_here) losses += new_here.contains(g.md5) ? 0 : 1;
  for (const GonePath& g : gone_there) losses += new_there.contains(g.md5) ? 0 : 1;
  const auto files = static_cast<std::int64_t>(here.size()) + listed_only;
  for (const GonePath& g : gone_here) plan.untouched.insert(g.path);
  for (const GonePath& g : gone_there) plan.untouched.insert(g.path);
  if (!job.allow_mass_deletion && is_mass_deletion(losses, files)) {
    plan.held_back = static_cast<std::int64_t>(gone_here.size() + gone_there.size());
    plan.of = files;
    core::log::warning("Deletions held back in " + core::printable_text(job.project) + ": " +
                       std::to_string(plan.held_back) + " of its " + std::to_string(files) +
                       " files would be deleted; nothing is deleted until that is allowed");
    return plan;
  }
  plan.gone_here = std::move(gone_here);
  plan.gone_there = std::move(gone_there);
  return plan;
}

// Carries out the plan; returns the files deleted (on the server and here).
std::int64_t carry_out_deletions(ServerClient& client, const core::Config& cfg, HashRecorder& rec,
                                 const CategoryJob& job, const std::string& key,
                                 const DeletionPlan& plan, std::int64_t& left_over) {
  std::int64_t deleted = 0;
  if (!plan.gone_here.empty()) {
    const ServerDeletion done =
        delete_on_server(client, cfg, job.project, job.category, plan.gone_here);
    for (const std::string& path : done.deleted) {
      core::log::info("Deleted on the server: " + core::printable_text(job.project) + " " +
                      core::printable_text(path) + " (deleted here)");
      rec.forget(key, path);
      ++deleted;
    }
    for (const std::string& path : done.not_there) rec.forget(key, path);
  }
  for (const GonePath& g : plan.gone_there) {
    std::string why;
    switch (remove_to_trash(job.folder, g.path, g.md5, why)) {
      case Removal::trashed:
        core::log::info("Moved to the trash: " + core::printable_text(job.project) + " " +
                        core::printable_text(g.path) + " (deleted on another PC)");
        rec.forget(key, g.path);
        ++deleted;
        break;
      case Removal::changed:
        break;  // written meanwhile: the next sync sends it
      case Removal::failed:
        core::log::error("Delete file error " + core::printable_text(g.path) + ": " + why);
        ++left_over;
        break;
    }
  }
  for (const std::string& path : plan.forgotten) rec.forget(key, path);
  rec.commit();
  return deleted;
}

// The folders of `path`'s path, "a/b/c" giving "a" and "a/b", added to `into`.
void add_parents(const std::string& path, std::unordered_set<std::string>& into) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    into.insert(path.substr(0, slash));
  }
}

// Empty folders, decided as files are. The folder record holds those agreed on last; with the
// project's deletions on, an agreed folder gone here (nothing at all at its path) is removed on
// the server, and one the server no longer keeps, while nothing is stored below it there, is
// removed here if it is still empty. Otherwise, or with deletions off, a folder one side lacks
// is made or sent as a new one. `held`: a guard holds the deletions back, and the folders that
// would go stay as they are, neither removed nor sent back.
void sync_folders(ServerClient& client, const core::Config& cfg, HashRecorder& rec,
                  const CategoryJob& job, const ListingReply& listed, const ServerListing& server,
                  const std::vector<std::string>& empty_here, const IgnoreRules& rules, bool held,
                  CategoryResult& result) {
  const bool session_data = job.category == core::CATEGORY_CLAUDE_DATA;
  if (!listed.takes_folders) {
    // A server that keeps no folders: nothing is agreed on, and nothing is sent.
    if (!listed.folders.empty()) {
      result.left_over +=
          make_listed_folders(job.folder, listed.folders, session_data, rules, job.names);
    }
    return;
  }
  const std::string key = folder_record_key(job.project, job.category);
  const DigestMap& agreed = rec.state().map(key);
  const std::unordered_set<std::string_view> here(empty_here.begin(), empty_here.end());
  const std::unordered_set<std::string_view> there(listed.folders.begin(), listed.folders.end());
  // Folders this PC leaves out (by its rules, or a name it cannot hold) are never agreed on,
  // so never taken for removed here.
  auto left_out = [&](const std::string& f) {
    return is_excluded_dir(f, rules) || unholdable_here(f, job.names).has_value();
  };
  std::vector<std::string> gone_here, gone_there;
  for (const std::string& f : listed.folders) {
    if (!here.contains(f) && agreed.find(f) && !left_out(f) && absent_here(job.folder, f)) {
      gone_here.push_back(f);
    }
  }
  if (std::any_of(empty_here.begin(), empty_here.end(),
                  [&](const std::string& f) { return !there.contains(f) && agreed.find(f); })) {
    // A folder the server stopped keeping because something was stored below it is not gone.
    std::unordered_set<std::string> filled_there;
    for (const ListedFile& f : server.files()) add_parents(f.path, filled_there);
    for (const std::string& f : listed.folders) add_parents(f, filled_there);
    for (const std::string& f : empty_here) {
      if (!there.contains(f) && agreed.find(f) && !filled_there.contains(f)) {
        gone_there.push_back(f);
      }
    }
  }
  bool deleting = false;
  if ((!gone_here.empty() || !gone_there.empty()) && job.push &&
      job.category == core::CATEGORY_PROJECT_FILES) {
    deleting = held || read_project_options(client, job.project).deletions;
  }
  if (!deleting) {
    gone_here.clear();
    gone_there.clear();
  }
  const std::unordered_set<std::string_view> leave_here(gone_here.begin(), gone_here.end());
  const std::unordered_set<std::string_view> leave_there(gone_there.begin(), gone_there.end());
  // The record as it ends: what both sides keep (or this PC made), what the server took, and,
  // while held back, what would have gone.
  std::unordered_set<std::string> now_agreed;
  if (held) {
    now_agreed.insert(gone_here.begin(), gone_here.end());
    now_agreed.insert(gone_there.begin(), gone_there.end());
  } else if (deleting) {
    for (const std::string& f : gone_there) {
      std::string why;
      switch (remove_empty_folder(job.folder, f, why)) {
        case Removal::trashed:
          core::log::info("Removed empty folder: " + core::printable_text(job.project) + " " +
                          core::printable_text(f) + " (removed on another PC)");
          ++result.deleted;
          break;
        case Removal::changed:
          break;  // it holds something now: that goes out with the next sync
        case Removal::failed:
          core::log::error("Remove folder error " + core::printable_text(f) + ": " + why);
          ++result.left_over;
          now_agreed.insert(f);
          break;
      }
    }
    if (!gone_here.empty()) {
      std::vector<GonePath> gone;
      for (const std::string& f : gone_here) gone.push_back({f, core::md5_hex(""), true});
      const ServerDeletion done = delete_on_server(client, cfg, job.project, job.category, gone);
      const std::unordered_set<std::string_view> went(done.deleted.begin(), done.deleted.end());
      for (const std::string& f : done.deleted) {
        core::log::info("Removed empty folder on the server: " + core::printable_text(job.project) +
                        " " + core::printable_text(f) + " (removed here)");
        ++result.deleted;
      }
      // Kept there (deletions turned off meanwhile): still agreed, decided again next time.
      const std::unordered_set<std::string_view> missing(done.not_there.begin(),
                                                         done.not_there.end());
      for (const std::string& f : gone_here) {
        if (!went.contains(f) && !missing.contains(f)) now_agreed.insert(f);
      }
    }
  }
  std::vector<std::string> to_make;
  for (const std::string& f : listed.folders) {
    if (!leave_here.contains(f)) to_make.push_back(f);
  }
  if (!to_make.empty()) {
    result.left_over += make_listed_folders(job.folder, to_make, session_data, rules, job.names);
  }
  for (const std::string& f : to_make) {
    if (left_out(f)) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(target_of(job.folder, f), ec)) now_agreed.insert(f);
  }
  if (job.push) {
    std::vector<std::string> new_folders;
    for (const std::string& f : empty_here) {
      if (!there.contains(f) && !leave_there.contains(f)) new_folders.push_back(f);
    }
    if (!new_folders.empty()) {
      std::vector<std::string> taken;
      result.left_over += push_folders(client, cfg, job.project, job.category, new_folders, &taken);
      now_agreed.insert(taken.begin(), taken.end());
    }
  }
  for (const std::string& f : agreed.paths()) {
    if (!now_agreed.contains(f)) rec.forget(key, f);
  }
  const std::string none = core::md5_hex("");
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const std::string& f : now_agreed) {
    if (!agreed.find(f)) rec.record(key, f, none);
    pairs.emplace_back(f, none);
  }
  result.folders_print = digests_fingerprint(pairs);
}

}  // namespace

std::optional<CategoryResult> sync_by_listing(ServerClient& client, const core::Config& cfg,
                                              HashRecorder& rec, const CategoryJob& job,
                                              ConflictNaming naming) {
  ListingReply listed = list_server_files(client, cfg, job.project, job.category);
  if (!listed.listing) return std::nullopt;
  ServerListing& server = *listed.listing;
  const std::string key = hash_state_key(job.project, job.category);
  std::int64_t rule_files_pulled = 0;
  std::unique_ptr<IgnoreRules> own;
  bool gitignore = false;
  if (job.own_rules) {
    CategoryJob ruled = job;
    // The switch changes nothing for a project without .gitignore files: not asked then.
    ruled.gitignore =
        has_gitignore(server, job.folder) && read_project_options(client, job.project).gitignore;
    gitignore = ruled.gitignore;
    own = take_rule_files(client, cfg, rec, ruled, server, naming, key, rule_files_pulled);
  }
  const IgnoreRules& rules = own ? *own : IgnoreRules::none();
  naming.rules = &rules;
  RulesLeftOut listed_by_rules(job.folder);
  server.drop([&](const ListedFile& there) {
    return excluded_from_listing(there, job.folder, rules, listed_by_rules);
  });
  listed_by_rules.finish("listed by the server");
  const bool session_data = job.category == core::CATEGORY_CLAUDE_DATA;
  naming.server_holds = [&server](const std::string& path) { return server.find(path) != nullptr; };

  // A server that takes files in pieces syncs larger ones with this PC.
  ScanResult scanned = scan_with_record(cfg, key, job.folder, rules, client.largest_file());
  const std::vector<NameLeftOut> unheld = hold_server_names(server, scanned.files, job.names);
  for (const NameLeftOut& n : unheld) name_left_out(held_name_line(n.path, n.why), job.folder);
  const auto names_left_out = static_cast<std::int64_t>(unheld.size());
  const std::vector<FileEntry>& local = scanned.files;
  std::unordered_map<std::string_view, const FileEntry*> here;
  here.reserve(local.size());
  for (const FileEntry& f : local) here.emplace(f.path, &f);

  DigestMap& base = rec.state().map(key);
  // Deletions travel for the project's files alone: the session data's own clean-up on one PC
  // must not empty the others.
  const DeletionPlan deletions = job.push && job.category == core::CATEGORY_PROJECT_FILES
                                     ? plan_deletions(client, job, server, local, here, base)
                                     : DeletionPlan{};
  SyncPlan plan = plan_sync(
      {local, base, server, deletions.untouched, job.push,
       [&job](const ListedFile& there) { return server_version_left_out(there, job.folder); }});
  for (const auto& [path, digest] : plan.records) rec.record(key, path, digest);
  std::vector<const FileEntry*>& to_push = plan.to_push;
  ListedCopies& listed_copies = plan.listed_copies;
  std::vector<WantedFile>& to_fetch = plan.to_fetch;
  const std::vector<const ListedFile*>& to_link = plan.to_link;
  std::unordered_map<std::string_view, const std::string*> fetch_digest;
  std::unordered_map<std::string_view, const WantedFile*> wanted_by_path;
  for (const WantedFile& w : to_fetch) {
    fetch_digest.emplace(w.path, &server.find(w.path)->md5);
    wanted_by_path.emplace(w.path, &w);
  }
  // What a pass leaves to fetch, indexed again for the next.
  auto fetch_still = [&](std::vector<WantedFile> still) {
    to_fetch = std::move(still);
    wanted_by_path.clear();
    fetch_digest.clear();
    for (const WantedFile& w : to_fetch) {
      wanted_by_path.emplace(w.path, &w);
      fetch_digest.emplace(w.path, &server.find(w.path)->md5);
    }
  };
  rec.commit();
  transfer_progress().files_planned +=
      static_cast<std::int64_t>(to_push.size() + to_fetch.size() + to_link.size());
  transfer_progress().bytes_planned += plan.planned_bytes;

  CategoryResult result;
  result.generation = listed.generation;
  result.gitignore = gitignore;
  result.excluded = scanned.excluded + listed_by_rules.count();
  result.excluded_there = listed_by_rules.count();
  result.too_large = scanned.too_large;
  result.pulled = rule_files_pulled;
  result.names_left_out = names_left_out;
  std::vector<KeptCopy> kept;
  std::vector<WrittenFile> written;  // for the scan record
  std::mutex result_lock;            // take runs on several threads
  auto count = [&](const std::string& path, const std::string& digest, Placement& placed) {
    std::lock_guard guard(result_lock);
    if (placed.stamp.ok) written.push_back({path, placed.stamp, digest});
    if (placed.how == Placed::written || placed.how == Placed::kept_both) ++result.pulled;
    if (placed.how == Placed::rewritten_meanwhile || placed.how == Placed::changed_here) {
      ++result.left_over;
    }
    if (placed.kept) {
      ++result.conflicts;
      kept.push_back(std::move(*placed.kept));
    }
  };
  // `checked`: the content is known to have the listed digest already.
  auto take = [&](FetchedFile& file, bool checked = false) {
    const std::string& listed_digest = *fetch_digest.at(file.path);
    transfer_progress().files_pulled += 1;
    transfer_progress().bytes_pulled += static_cast<std::int64_t>(file.content.size());
    try {
      Placement placed;
      if (file.offset) {
        const WantedFile& w = *wanted_by_path.at(file.path);
        placed = place_server_tail(job.folder, file.path, w.held_size, w.held_md5, file.content,
                                   listed_digest, rec, key, naming, session_data,
                                   written_access(session_data, file.executable), file.mtime_ns);
      } else {
        const std::string remote = checked ? listed_digest : core::md5_hex(file.content);
        if (remote != listed_digest) {
          core::log::error_once("Pull file error " + file.path +
                                ": content does not match the listed digest");
          return false;
        }
        placed = place_server_file(job.folder, file.path, file.content, remote, rec, key, naming,
                                   session_data, file.executable, file.mtime_ns);
      }
      transfer_progress().bytes_placed += static_cast<std::int64_t>(file.content.size());
      count(file.path, listed_digest, placed);
      return true;
    } catch (const std::exception& e) {
      core::log::error_once("Pull file error " + file.path + ": " + core::error_log_text(e));
      return false;
    }
  };
  if (!to_fetch.empty() || !to_link.empty()) remove_stale_temp_files(job.folder, rules);
  // A file this PC already holds under another name (the other PC renamed or moved it) is
  // copied from there rather than fetched, when that file still has the digest its scan found.
  {
    std::vector<WantedFile> still;
    std::int64_t copied = 0;
    for (WantedFile& w : to_fetch) {
      // The listing's digest: `fetch_digest` is keyed by the paths of `to_fetch`, which move.
      const std::string& wanted = server.find(w.path)->md5;
      const auto source = plan.copy_from.find(w.path);
      std::optional<std::string> content;
      if (source != plan.copy_from.end()) {
        try {
          content = core::read_file(source->second->full);
        } catch (const std::exception&) {
          // Unreadable now: fetched instead.
        }
      }
      if (!content || core::md5_hex(*content) != wanted) {
        still.push_back(std::move(w));
        continue;
      }
      try {
        Placement placed = place_server_file(job.folder, w.path, *content, wanted, rec, key, naming,
                                             session_data, source->second->executable);
        transfer_progress().files_pulled += 1;
        transfer_progress().bytes_planned -= w.expected();
        count(w.path, wanted, placed);
        ++copied;
      } catch (const std::exception& e) {
        core::log::error_once("Pull file error " + w.path + ": " + e.what());
        still.push_back(std::move(w));
      }
    }
    if (copied > 0) {
      core::flush_writes(job.folder);
      rec.commit();
      core::log::info("Pull " + job.project + " " + job.category + ": " + std::to_string(copied) +
                      " files copied from files this PC holds with the same content");
    }
    fetch_still(std::move(still));
  }
  // A file larger than the whole-file requests carry comes in pieces on /fetch/ranges, into a
  // file beside the target, checked against the listed digest before it takes the name.
  {
    std::vector<WantedFile> still;
    bool any = false;
    for (WantedFile& w : to_fetch) {
      if (w.size <= core::WHOLE_FILE_MAX_SIZE) {
        still.push_back(std::move(w));
        continue;
      }
      const std::string& listed_digest = server.find(w.path)->md5;
      try {
        Placement placed = pull_large_file(
            client, {job.project, cfg.pc_name(), job.category}, w.path, listed_digest, w.size,
            [&](const core::ContentPieces& content, bool executable,
                std::optional<std::int64_t> mtime_ns) {
              return place_server_pieces(job.folder, w.path, content, listed_digest, rec, key,
                                         naming, session_data, executable, mtime_ns);
            });
        transfer_progress().files_pulled += 1;
        transfer_progress().bytes_placed += w.size;  // every piece came over the wire
        count(w.path, listed_digest, placed);
        any = true;
        core::log::info("Pull " + job.project + " " + job.category + " " +
                        core::printable_text(w.path) + ": " + std::to_string(w.size) +
                        " bytes fetched in pieces");
      } catch (const TransferError&) {
        throw;
      } catch (const std::exception& e) {
        ++result.left_over;
        core::log::error_once("Pull file error " + w.path + ": " + core::error_log_text(e));
      }
    }
    if (any) {
      core::flush_writes(job.folder);
      rec.commit();
    }
    fetch_still(std::move(still));
  }
  // A large file changed in its middle on the server: only the chunks this PC's copy lacks come.
  {
    std::vector<WantedFile> still;
    std::int64_t by_blocks = 0;
    for (WantedFile& w : to_fetch) {
      const auto local = here.find(w.path);
      std::optional<FetchedFile> made;
      std::int64_t fetched = 0;
      // A file that only grew is left to the fetch of its tail, which the server tells; a
      // session that grew is taken to be one without asking.
      const bool session_grew = session_data && w.held_size >= 0;
      if (local != here.end() && local->second->link.empty() && !session_grew) {
        made = fetch_changed_blocks(client, {job.project, cfg.pc_name(), job.category}, w.path,
                                    server.find(w.path)->md5, w.size, local->second->full,
                                    w.held_size >= 0 ? std::optional<WantedFile>(w) : std::nullopt,
                                    fetched);
      }
      if (!made || !take(*made, true)) {
        still.push_back(std::move(w));
        continue;
      }
      // What came over the wire, not the file it made.
      transfer_progress().bytes_pulled -= w.size - fetched;
      transfer_progress().bytes_placed -= w.size - fetched;
      transfer_progress().bytes_planned -= w.size - fetched;
      ++by_blocks;
      core::log::info("Pull " + job.project + " " + job.category + " " +
                      core::printable_text(w.path) + ": " + std::to_string(fetched) + " of " +
                      std::to_string(w.size) +
                      " bytes fetched, the rest taken from this PC's copy");
    }
    if (by_blocks > 0) {
      core::flush_writes(job.folder);
      rec.commit();
    }
    fetch_still(std::move(still));
  }
  for (const ListedFile* there : to_link) {
    transfer_progress().files_pulled += 1;
    try {
      Placement placed = place_server_link(job.folder, there->path, there->link, there->md5, rec,
                                           key, naming, session_data);
      if (placed.how != Placed::equal) ++result.pulled;
      if (placed.kept) {
        ++result.conflicts;
        kept.push_back(std::move(*placed.kept));
      }
    } catch (const std::exception& e) {
      core::log::error("Pull file error " + core::printable_text(there->path) + ": " + e.what());
      ++result.left_over;
    }
  }
  if (!to_fetch.empty()) {
    const std::vector<std::string> missed =
        fetch_server_files(client, cfg, job.project, job.category, to_fetch, take, [&rec, &job] {
          // The page's files reach the disk before their digests are relied on.
          core::flush_writes(job.folder);
          rec.commit();
        });
    result.left_over += static_cast<std::int64_t>(missed.size());
  }
  note_written_files(cfg, key, written);

  result.deleted = carry_out_deletions(client, cfg, rec, job, key, deletions, result.left_over);
  result.deletions_held = deletions.held_back;
  result.deletions_of = deletions.of;
  // After the files' deletions: a folder they emptied is gone by now, and one the server lists
  // is made again, so neither comes back as new.
  sync_folders(client, cfg, rec, job, listed, server, scanned.empty_folders, rules,
               deletions.held_back > 0, result);

  // This PC's versions kept beside the server's go out with the other new files.
  std::vector<FileEntry> copies;
  copies.reserve(kept.size() * 2);
  for (KeptCopy& k : kept) {
    copies.push_back(k.entry());
    if (k.note) copies.push_back(*k.note);
  }
  if (job.push) {
    for (const FileEntry& c : copies) {
      // A copy's name is one the server did not list.
      to_push.push_back(&c);
      listed_copies.emplace(c.path, ListedCopy{});
    }
  }
  if (!to_push.empty()) {
    const PushOutcome pushed = push_entries(client, cfg, rec, job.project, job.category, to_push,
                                            listed_copies, plan.held_contents);
    result.pushed = pushed.saved;
    result.left_over += pushed.refused + pushed.changed_there + pushed.moved_on;
    result.refusal = pushed.refusal;
    if (pushed.refused > 0) {
      core::log::error_once("Push " + job.project + " " + job.category + ": " +
                            std::to_string(pushed.refused) +
                            " files not accepted by the server; the next sync sends them again");
    }
  }
  rec.commit();
  return result;
}

}  // namespace tavorin::sync
