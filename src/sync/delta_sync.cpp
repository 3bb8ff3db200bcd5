// The three-digest decision and its execution for one category.
#include "sync/delta_sync.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "sync/exclusion.h"
#include "sync/held_names.h"
#include "sync/left_out.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/project_options.h"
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

// Places the listed rule files this PC should take from the server (the server changed them,
// or this PC has none), shallowest first, each only where the rules placed so far do not leave
// it out; returns the rules as they then stand. `pulled` counts the files written.
std::unique_ptr<IgnoreRules> take_rule_files(const core::Config& cfg, HashRecorder& rec,
                                             const CategoryJob& job, const ServerListing& server,
                                             ConflictNaming naming, const std::string& key,
                                             std::int64_t& pulled) {
  auto rules = std::make_unique<IgnoreRules>(job.folder, job.gitignore);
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
      const Action a =
          decide(local ? &*local : nullptr, rec.state().map(key).find(there->path), &there->md5);
      if (a != Action::pull) continue;
      WantedFile w;
      w.path = there->path;
      w.size = there->size;
      wanted.push_back(std::move(w));
      listed.emplace(there->path, there);
    }
    if (wanted.empty()) continue;
    naming.rules = rules.get();
    auto take = [&](FetchedFile& file) {
      const ListedFile& there = *listed.at(file.path);
      if (file.offset || core::md5_hex(file.content) != there.md5) return false;
      try {
        const Placement placed = place_server_file(job.folder, file.path, file.content, there.md5,
                                                   rec, key, naming, false, file.executable);
        if (placed.how != Placed::equal) ++pulled;
        return true;
      } catch (const std::exception& e) {
        core::log::error("Pull file error " + core::printable_text(file.path) + ": " + e.what());
        return false;
      }
    };
    fetch_server_files(cfg, job.project, job.category, wanted, take, [&rec, &job] {
      core::flush_writes(job.folder);
      rec.commit();
    });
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

}  // namespace

Action decide(const std::string* local, const std::string* base, const std::string* server) {
  if (!server) return local ? Action::push : Action::none;
  if (!local) return Action::pull;
  if (*local == *server) return base && *base == *server ? Action::none : Action::record;
  if (base && *base == *local) return Action::pull;
  if (base && *base == *server) return Action::push;
  return Action::conflict;
}

std::optional<CategoryResult> sync_by_listing(const core::Config& cfg, HashRecorder& rec,
                                              const CategoryJob& job, ConflictNaming naming) {
  ListingReply listed = list_server_files(cfg, job.project, job.category);
  if (!listed.listing) return std::nullopt;
  ServerListing& server = *listed.listing;
  const std::string key = hash_state_key(job.project, job.category);
  std::int64_t rule_files_pulled = 0;
  std::unique_ptr<IgnoreRules> own;
  if (job.own_rules) {
    CategoryJob ruled = job;
    // The switch changes nothing for a project without .gitignore files: not asked then.
    ruled.gitignore =
        has_gitignore(server, job.folder) && read_project_options(cfg, job.project).gitignore;
    own = take_rule_files(cfg, rec, ruled, server, naming, key, rule_files_pulled);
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

  ScanResult scanned = scan_with_record(cfg, key, job.folder, rules);
  const std::vector<NameLeftOut> unheld = hold_server_names(server, scanned.files, job.names);
  for (const NameLeftOut& n : unheld) name_left_out(held_name_line(n.path, n.why), job.folder);
  const auto names_left_out = static_cast<std::int64_t>(unheld.size());
  const std::vector<FileEntry>& local = scanned.files;
  std::unordered_map<std::string_view, const FileEntry*> here;
  here.reserve(local.size());
  for (const FileEntry& f : local) here.emplace(f.path, &f);

  DigestMap& base = rec.state().map(key);
  std::vector<const FileEntry*> to_push;
  // The server's copy of each file to push, as listed: a push goes only while the server still
  // holds it. Files that only grew on one side move only what they grew by; the server's copy
  // is the base whenever a push is decided, so its listed size tells where the new part starts.
  ListedCopies listed_copies;
  std::vector<WantedFile> to_fetch;
  // Links the server lists move as their targets alone: nothing to fetch.
  std::vector<const ListedFile*> to_link;
  std::unordered_map<std::string_view, const std::string*> fetch_digest;
  std::int64_t planned_bytes = 0;
  for (const FileEntry& f : local) {
    const ListedFile* there = server.find(f.path);
    const Action a = decide(&f.hash, base.find(f.path), there ? &there->md5 : nullptr);
    if (a == Action::record) rec.record(key, f.path, f.hash);
    if (a == Action::push && job.push) {
      to_push.push_back(&f);
      listed_copies.emplace(f.path, there ? ListedCopy{there->size, there->md5} : ListedCopy{});
      if (there && there->size > 0 && there->size < f.size) {
        planned_bytes += f.size - there->size;
      } else {
        planned_bytes += f.size;
      }
    }
    if ((a == Action::pull || a == Action::conflict) &&
        server_version_left_out(*there, job.folder)) {
      continue;
    }
    if ((a == Action::pull || a == Action::conflict) && !there->link.empty()) {
      to_link.push_back(there);
      continue;
    }
    if (a == Action::pull || a == Action::conflict) {
      WantedFile wanted;
      wanted.path = there->path;
      wanted.size = there->size;
      // Only this PC's unchanged copy may be offered as the beginning: a conflict needs the
      // server's version whole.
      if (a == Action::pull && f.size > 0 && f.size < there->size) {
        wanted.held_size = f.size;
        wanted.held_md5 = f.hash;
      }
      planned_bytes += wanted.expected();
      to_fetch.push_back(std::move(wanted));
    }
  }
  for (const ListedFile& there : server.files()) {
    if (here.contains(there.path) || server_version_left_out(there, job.folder)) continue;
    if (!there.link.empty()) {
      to_link.push_back(&there);
      continue;
    }
    WantedFile wanted;
    wanted.path = there.path;
    wanted.size = there.size;
    to_fetch.push_back(std::move(wanted));
    planned_bytes += there.size;
  }
  std::unordered_map<std::string_view, const WantedFile*> wanted_by_path;
  for (const WantedFile& w : to_fetch) {
    fetch_digest.emplace(w.path, &server.find(w.path)->md5);
    wanted_by_path.emplace(w.path, &w);
  }
  rec.commit();
  transfer_progress().files_planned +=
      static_cast<std::int64_t>(to_push.size() + to_fetch.size() + to_link.size());
  transfer_progress().bytes_planned += planned_bytes;

  CategoryResult result;
  result.excluded = scanned.excluded + listed_by_rules.count();
  result.pulled = rule_files_pulled;
  result.names_left_out = names_left_out;
  std::vector<KeptCopy> kept;
  std::mutex result_lock;  // take runs on several threads
  auto take = [&](FetchedFile& file) {
    const std::string& listed_digest = *fetch_digest.at(file.path);
    transfer_progress().files_pulled += 1;
    transfer_progress().bytes_pulled += static_cast<std::int64_t>(file.content.size());
    auto count = [&](Placement& placed) {
      std::lock_guard guard(result_lock);
      if (placed.how == Placed::written || placed.how == Placed::kept_both) ++result.pulled;
      if (placed.how == Placed::rewritten_meanwhile || placed.how == Placed::changed_here) {
        ++result.left_over;
      }
      if (placed.kept) {
        ++result.conflicts;
        kept.push_back(std::move(*placed.kept));
      }
    };
    try {
      Placement placed;
      if (file.offset) {
        const WantedFile& w = *wanted_by_path.at(file.path);
        placed = place_server_tail(job.folder, file.path, w.held_size, w.held_md5, file.content,
                                   listed_digest, rec, key, naming, session_data,
                                   written_access(session_data, file.executable));
      } else {
        const std::string remote = core::md5_hex(file.content);
        if (remote != listed_digest) {
          core::log::error_once("Pull file error " + file.path +
                                ": content does not match the listed digest");
          return false;
        }
        placed = place_server_file(job.folder, file.path, file.content, remote, rec, key, naming,
                                   session_data, file.executable);
      }
      transfer_progress().bytes_placed += static_cast<std::int64_t>(file.content.size());
      count(placed);
      return true;
    } catch (const std::exception& e) {
      core::log::error_once("Pull file error " + file.path + ": " + e.what());
      return false;
    }
  };
  if (!to_fetch.empty() || !to_link.empty()) remove_stale_temp_files(job.folder, rules);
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
        fetch_server_files(cfg, job.project, job.category, to_fetch, take, [&rec, &job] {
          // The page's files reach the disk before their digests are relied on.
          core::flush_writes(job.folder);
          rec.commit();
        });
    result.left_over += static_cast<std::int64_t>(missed.size());
  }

  // This PC's versions kept beside the server's go out with the other new files.
  std::vector<FileEntry> copies;
  copies.reserve(kept.size());
  for (KeptCopy& k : kept) copies.push_back(k.entry());
  if (job.push) {
    for (const FileEntry& c : copies) {
      // A copy's name is one the server did not list.
      to_push.push_back(&c);
      listed_copies.emplace(c.path, ListedCopy{});
    }
  }
  if (!to_push.empty()) {
    const PushOutcome pushed =
        push_entries(cfg, rec, job.project, job.category, to_push, listed_copies);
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
