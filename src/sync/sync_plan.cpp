// The three-digest decision, file by file, and the plan it adds up to.
#include "sync/sync_plan.h"

#include <string_view>

namespace tavorin::sync {

Action decide(const std::string* local, const std::string* base, const std::string* server) {
  if (!server) return local ? Action::push : Action::none;
  if (!local) return Action::pull;
  if (*local == *server) return base && *base == *server ? Action::none : Action::record;
  if (base && *base == *local) return Action::pull;
  if (base && *base == *server) return Action::push;
  return Action::conflict;
}

SyncPlan plan_sync(const PlanInput& in) {
  SyncPlan plan;
  for (const ListedFile& there : in.server.files()) {
    if (there.link.empty()) plan.held_contents.insert(there.md5);
  }
  auto left_out = [&in](const ListedFile& there) {
    return in.server_version_left_out && in.server_version_left_out(there);
  };
  std::unordered_map<std::string_view, const FileEntry*> here;
  here.reserve(in.local.size());
  for (const FileEntry& f : in.local) here.emplace(f.path, &f);

  for (const FileEntry& f : in.local) {
    if (in.leaves.contains(f.path)) continue;
    const ListedFile* there = in.server.find(f.path);
    const Action a = decide(&f.hash, in.base.find(f.path), there ? &there->md5 : nullptr);
    if (a == Action::record) plan.records.emplace_back(f.path, f.hash);
    if (a == Action::push && in.push) {
      plan.to_push.push_back(&f);
      plan.listed_copies.emplace(f.path,
                                 there ? ListedCopy{there->size, there->md5} : ListedCopy{});
      // The server's copy is the base whenever a push is decided, so a file that only grew
      // sends what it grew by; a content the server holds goes by name.
      if (there && there->size > 0 && there->size < f.size) {
        plan.planned_bytes += f.size - there->size;
      } else if (!plan.held_contents.contains(f.hash)) {
        plan.planned_bytes += f.size;
      }
    }
    if (a != Action::pull && a != Action::conflict) continue;
    if (left_out(*there)) continue;
    if (!there->link.empty()) {
      plan.to_link.push_back(there);
      continue;
    }
    WantedFile wanted;
    wanted.path = there->path;
    wanted.size = there->size;
    // Only this PC's unchanged copy may be offered as the beginning: a conflict needs the
    // server's version whole.
    if (a == Action::pull && f.size > 0 && f.size < there->size) {
      wanted.held_size = f.size;
      wanted.held_md5 = f.hash;
    }
    plan.planned_bytes += wanted.expected();
    plan.to_fetch.push_back(std::move(wanted));
  }
  for (const ListedFile& there : in.server.files()) {
    if (here.contains(there.path) || in.leaves.contains(there.path) || left_out(there)) continue;
    if (!there.link.empty()) {
      plan.to_link.push_back(&there);
      continue;
    }
    WantedFile wanted;
    wanted.path = there.path;
    wanted.size = there.size;
    plan.planned_bytes += wanted.size;
    plan.to_fetch.push_back(std::move(wanted));
  }

  // A fetch whose content is here under another name can be a copy. The first plain, non-empty
  // file of the scan with the content is the one offered.
  std::unordered_map<std::string_view, const FileEntry*> by_digest;
  for (const FileEntry& f : in.local) {
    if (f.size > 0 && f.link.empty()) by_digest.emplace(f.hash, &f);
  }
  for (const WantedFile& w : plan.to_fetch) {
    if (w.held_size >= 0) continue;
    const auto source = by_digest.find(in.server.find(w.path)->md5);
    if (source != by_digest.end() && source->second->path != w.path) {
      plan.copy_from.emplace(w.path, source->second);
    }
  }
  return plan;
}

}  // namespace tavorin::sync
