// Push in batches and paged pull, both keeping the hash state of their key.
#include "sync/transfer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/log.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/scan.h"

namespace fs = std::filesystem;

namespace tavorin {
namespace {

// The map under `key`, or an empty one.
Json known_digests(const Json& hashes, const std::string& key) {
  if (!hashes.is_object()) throw std::runtime_error("hash state is not a JSON object");
  const auto it = hashes.find(key);
  if (it == hashes.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw std::runtime_error("hash state entry " + key + " is not an object");
  return *it;
}

bool digest_matches(const Json& known, const std::string& path, const std::string& digest) {
  const auto it = known.find(path);
  return it != known.end() && it->is_string() && it->get_ref<const std::string&>() == digest;
}

struct Batch {
  Json files = Json::array();
  std::vector<const FileEntry*> entries;
  std::int64_t bytes = 0;
};

// Sends one batch; on acceptance records its digests and returns `saved`.
std::int64_t send_batch(const Config& cfg, const std::string& project_name,
                        const std::string& pc_name, const std::string& category, Batch& batch,
                        Json& known) {
  Json request = Json::object();
  request["project"] = project_name;
  request["pc_name"] = pc_name;
  request["category"] = category;
  request["files"] = std::move(batch.files);
  request["source"] = "app";
  const std::optional<Json> reply = api_call(cfg, "/push", request);
  request = Json();  // the batch's content is no longer needed
  if (!reply || !counts_as_set(*reply, "ok")) return 0;
  for (const FileEntry* entry : batch.entries) known[entry->path] = entry->hash;
  transfer_progress().files_sent += static_cast<std::int64_t>(batch.entries.size());
  transfer_progress().bytes_sent += batch.bytes;
  return push_response_from(*reply).saved;
}

// Why a pulled path is refused; empty when it names a place inside the destination.
std::string refused_path(std::string_view path) {
  static const std::string leaves = "path leaves the destination folder";
  if (path.empty()) return "empty path";
  if (path.find('\0') != std::string_view::npos) return "path holds a NUL character";
#ifdef _WIN32
  constexpr std::string_view separators = "/\\";
#else
  constexpr std::string_view separators = "/";
#endif
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto sep = path.find_first_of(separators, start);
    const std::string_view part =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty() || part == "." || part == "..") return leaves;
    // "C:" and "C:x" name a drive on Windows; refused everywhere so that a reply means the same
    // on every PC.
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
      return leaves;
    }
#ifdef _WIN32
    if (part.find(':') != std::string_view::npos) return leaves;  // drive or alternate stream
#endif
    first = false;
    if (sep == std::string_view::npos) {
      // Such a file would be taken for an unfinished write and removed by the next pull.
      if (is_temp_file_name(part)) return "name is reserved for unfinished writes";
      break;
    }
    start = sep + 1;
  }
  return {};
}

// The target of a pulled path inside `dest`; throws when the path is refused.
fs::path target_of(const fs::path& dest, const std::string& path) {
  if (const std::string why = refused_path(path); !why.empty()) throw std::runtime_error(why);
  std::string local = path;
  for (char& c : local) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  const fs::path rel = path_from_utf8(local);
  if (rel.has_root_name() || rel.has_root_directory() || !rel.is_relative()) {
    throw std::runtime_error("path leaves the destination folder");
  }
  // An existing parent component that is a link would carry the write elsewhere.
  fs::path at = dest;
  const fs::path parent = rel.parent_path();
  for (const fs::path& part : parent) {
    if (part.empty() || part == "." || part == "..") {
      throw std::runtime_error("path leaves the destination folder");
    }
    at /= part;
    if (is_link(at)) throw std::runtime_error("path leaves the destination folder through a link");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) break;  // nothing below exists yet
  }
  return dest / rel;
}

void remove_temp_files_in(const fs::path& dir, bool descend) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::vector<fs::path> subdirs;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = utf8_text(p.filename());
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_regular_file(st) && is_temp_file_name(name)) {
      fs::remove(p, ec);
    } else if (descend && fs::is_directory(st) && !is_link(p) &&
               std::find(EXCLUDE_DIRS.begin(), EXCLUDE_DIRS.end(), name) == EXCLUDE_DIRS.end()) {
      subdirs.push_back(p);
    }
  }
  for (const fs::path& sub : subdirs) remove_temp_files_in(sub, true);
}

// The next page's offset: `has_more` and `next_offset` set, the offset a whole number.
std::optional<std::int64_t> next_offset_of(const Json& reply) {
  if (!counts_as_set(reply, "has_more") || !counts_as_set(reply, "next_offset")) return {};
  const Json& next = reply["next_offset"];
  if (next.is_number_integer()) {
    if (next.is_number_unsigned() &&
        next.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return {};
    }
    return next.get<std::int64_t>();
  }
  return {};
}

}  // namespace

std::string hash_state_key(const std::string& project_name, const std::string& category) {
  return project_name + ":" + category;
}

std::int64_t push_files(Config& cfg, const std::string& project_name, const fs::path& folder,
                        const std::string& category) {
  Json hashes = load_hashes(cfg);
  const std::string key = hash_state_key(project_name, category);
  Json known = known_digests(hashes, key);

  const std::vector<FileEntry> scanned = scan_folder(folder);
  std::vector<const FileEntry*> changed;
  for (const FileEntry& entry : scanned) {
    if (!digest_matches(known, entry.path, entry.hash)) changed.push_back(&entry);
  }
  if (changed.empty()) return 0;

  const std::string pc_name = cfg.text("pc_name");
  std::int64_t total = 0;
  Batch batch;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const FileEntry& entry = *changed[i];
    Json payload = Json::object();
    payload["path"] = entry.path;
    {
      // The raw bytes are dropped as soon as they are encoded: a batch holds only Base64 text.
      const std::string content = read_file(entry.full);
      payload["content_b64"] = base64_encode(content);
    }
    batch.files.push_back(std::move(payload));
    batch.entries.push_back(&entry);
    batch.bytes += entry.size;
    if (batch.entries.size() >= PUSH_BATCH_FILES || batch.bytes >= PUSH_BATCH_BYTES ||
        i + 1 == changed.size()) {
      total += send_batch(cfg, project_name, pc_name, category, batch, known);
      batch = Batch();
    }
  }

  hashes[key] = std::move(known);
  save_hashes(cfg, hashes);
  return total;
}

PullDestination::PullDestination(fs::path dest_folder, Json& known)
    : dest_(std::move(dest_folder)), known_(known) {}

void PullDestination::remove_stale_temp_files() {
  remove_temp_files_in(dest_, true);
}

void PullDestination::clean_dir_once(const fs::path& dir) {
  if (cleaned_dirs_.insert(dir).second) remove_temp_files_in(dir, false);
}

PullPage PullDestination::take_reply(const Json& reply) {
  PullPage page;
  if (!counts_as_set(reply, "files")) return page;
  const Json& files = reply["files"];
  if (!files.is_array()) return page;
  for (const Json& entry : files) {
    if (take_entry(entry)) ++page.written;
  }
  page.next_offset = next_offset_of(reply);
  return page;
}

bool PullDestination::take_entry(const Json& entry) {
  std::string shown = "?";
  if (entry.is_object()) {
    const auto it = entry.find("path");
    if (it != entry.end() && it->is_string()) shown = it->get<std::string>();
  }
  try {
    if (!entry.is_object()) throw std::runtime_error("entry is not a JSON object");
    const auto path_it = entry.find("path");
    if (path_it == entry.end() || !path_it->is_string()) throw std::runtime_error("no path");
    const std::string& path = path_it->get_ref<const std::string&>();
    const auto content_it = entry.find("content_b64");
    if (content_it == entry.end() || !content_it->is_string()) {
      throw std::runtime_error("no content_b64");
    }
    const std::optional<std::string> content =
        base64_decode_strict(content_it->get_ref<const std::string&>());
    if (!content) throw std::runtime_error("content_b64 is not valid Base64");
    const std::string remote = md5_hex(*content);
    transfer_progress().files_pulled += 1;
    transfer_progress().bytes_pulled += static_cast<std::int64_t>(content->size());

    const fs::path target = target_of(dest_, path);
    std::error_code ec;
    if (fs::exists(target, ec)) {
      const std::string local = file_hash(target);
      if (local == remote) {
        known_[path] = remote;
        return false;
      }
      const auto known_it = known_.find(path);
      if (known_it != known_.end() && known_it->is_string() &&
          known_it->get_ref<const std::string&>() != local) {
        // Changed here since it last agreed with the server and not sent yet (say its push
        // batch was refused): the next push sends it instead of losing the edit.
        log::info("Pull file kept " + path + ": local change not yet on the server");
        return false;
      }
    }
    const fs::path parent = target.parent_path();
    fs::create_directories(parent);
    clean_dir_once(parent);
    write_file_atomically(target, *content);
    known_[path] = remote;
    return true;
  } catch (const std::exception& e) {
    log::error("Pull file error " + shown + ": " + e.what());
    return false;
  }
}

std::int64_t pull_files(Config& cfg, const std::string& project_name, const fs::path& dest_folder,
                        const std::string& category) {
  Json hashes = load_hashes(cfg);
  const std::string key = hash_state_key(project_name, category);
  Json known = known_digests(hashes, key);
  const std::string pc_name = cfg.text("pc_name");

  PullDestination destination(dest_folder, known);
  destination.remove_stale_temp_files();
  std::int64_t written = 0;
  std::int64_t offset = 0;
  for (int page = 0; page < PULL_MAX_PAGES; ++page) {
    Json request = Json::object();
    request["project"] = project_name;
    request["pc_name"] = pc_name;
    request["category"] = category;
    request["offset"] = offset;
    const std::optional<Json> reply = api_call(cfg, "/pull", request);
    if (!reply) break;
    const PullPage got = destination.take_reply(*reply);
    written += got.written;
    if (!got.next_offset) break;
    offset = *got.next_offset;
  }

  hashes[key] = std::move(known);
  save_hashes(cfg, hashes);
  return written;
}

}  // namespace tavorin
