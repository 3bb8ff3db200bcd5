// Which server names this PC holds: the name rules applied to a listing and a scan.
#include "sync/held_names.h"

#include <unordered_map>
#include <unordered_set>

#include "core/printable_text.h"
#include "core/windows_names.h"

namespace tavorin::sync {

namespace {

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Folders matched case-blind, the file's own name exactly: a local file that differs from a
// server name only in its folders is that file (the folder took the case of the name that
// made it first); one whose own name differs was renamed here.
std::string match_key(std::string_view path) {
  const std::string_view parent = parent_of(path);
  if (parent.empty()) return std::string(path);
  return core::windows_name_key(parent) + "/" + std::string(name_of(path));
}

// The folders above a path key: "a/b/c" gives "a" and "a/b".
void add_folder_keys(std::string_view key, std::unordered_set<std::string>& into) {
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    into.emplace(key.substr(0, slash));
  }
}

bool has_folder_key_in(std::string_view key, const std::unordered_set<std::string>& keys) {
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    if (keys.contains(std::string(key.substr(0, slash)))) return true;
  }
  return false;
}

std::string in_quotes(std::string_view path) {
  std::string text = core::printable_text(path);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

}  // namespace

NameRules this_pc_name_rules() {
#ifdef _WIN32
  return {.windows_names = true, .case_blind = true};
#else
  return {};
#endif
}

std::optional<std::string> unholdable_here(std::string_view path, const NameRules& rules) {
  if (!rules.windows_names) return std::nullopt;
  if (auto problem = core::windows_name_problem(path)) return "Windows cannot hold " + *problem;
  return std::nullopt;
}

std::vector<NameLeftOut> hold_server_names(ServerListing& server, std::vector<FileEntry>& local,
                                           const NameRules& rules) {
  std::vector<NameLeftOut> left_out;
  std::unordered_set<std::string> dropped;
  auto drop = [&](const ListedFile& file, std::string why) {
    if (dropped.insert(file.path).second) left_out.push_back({file.path, std::move(why)});
  };
  for (const ListedFile& file : server.files()) {
    if (auto why = unholdable_here(file.path, rules)) drop(file, std::move(*why));
  }

  if (rules.case_blind) {
    std::unordered_map<std::string, FileEntry*> local_by_key;
    std::unordered_set<std::string> local_folders;
    for (FileEntry& f : local) {
      std::string key = core::windows_name_key(f.path);
      add_folder_keys(key, local_folders);
      local_by_key.emplace(std::move(key), &f);
    }
    // The server's names by the file they are here, in listing order.
    std::vector<std::pair<std::string, std::vector<const ListedFile*>>> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const ListedFile& file : server.files()) {
      if (dropped.contains(file.path)) continue;
      std::string key = core::windows_name_key(file.path);
      const auto [at, fresh] = group_of.try_emplace(key, groups.size());
      if (fresh) groups.emplace_back(std::move(key), std::vector<const ListedFile*>{});
      groups[at->second].second.push_back(&file);
    }
    std::vector<std::pair<const std::string*, const ListedFile*>> held;
    for (const auto& [key, names] : groups) {
      const auto here_it = local_by_key.find(key);
      FileEntry* here = here_it == local_by_key.end() ? nullptr : here_it->second;
      const ListedFile* chosen = nullptr;
      if (here) {
        const std::string mine = match_key(here->path);
        for (const ListedFile* n : names) {
          if (n->path == here->path) chosen = n;
        }
        for (const ListedFile* n : names) {
          if (!chosen && match_key(n->path) == mine) chosen = n;
        }
      } else {
        for (const ListedFile* n : names) {
          if (!chosen || n->path < chosen->path) chosen = n;
        }
      }
      for (const ListedFile* n : names) {
        if (n == chosen) continue;
        drop(*n, chosen ? "it is one name on Windows with " + in_quotes(chosen->path)
                        : "it is one name on Windows with this PC's file " + in_quotes(here->path));
      }
      if (!chosen) continue;
      if (here) here->path = chosen->path;
      held.emplace_back(&key, chosen);
    }
    // A name that is a file on one side and a folder on the other: what this PC holds stays.
    std::unordered_set<std::string> server_folders;
    std::unordered_set<std::string> local_files;
    for (const auto& entry : local_by_key) local_files.insert(entry.first);
    for (const auto& [key, file] : held) {
      if (has_folder_key_in(*key, local_files)) {
        drop(*file, "a folder of its path is a file on this PC");
      } else {
        add_folder_keys(*key, server_folders);
      }
    }
    for (const auto& [key, file] : held) {
      if (dropped.contains(file->path) || local_files.contains(*key)) continue;
      if (server_folders.contains(*key) || local_folders.contains(*key)) {
        drop(*file, "it is one name on Windows with a folder");
      }
    }
  }

  if (!left_out.empty()) server.drop([&](const ListedFile& f) { return dropped.contains(f.path); });
  return left_out;
}

std::string held_name_line(std::string_view path, std::string_view why) {
  return "path " + in_quotes(path) + " stays on the server and off this PC: " + std::string(why);
}

}  // namespace tavorin::sync
