// Push in batches with bodies written as files are read, the placing of a server file with
// its conflict rule, and the classic paged pull.
#include "sync/transfer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/remote_path.h"
#include "sync/scan.h"
#include "sync/transfer_error.h"

namespace fs = std::filesystem;

namespace tavorin {
namespace {

// A multiple of 3, so that the Base64 of the pieces joins into the Base64 of the whole.
constexpr std::size_t READ_PIECE = 3 * 65536;

std::int64_t base64_size(std::int64_t raw) {
  return (raw + 2) / 3 * 4;
}

// A reply without `ok` is the server's refusal of the batch, in its words when it gave any.
ApiResult refusal_in(const ApiResult& reply) {
  ApiResult refusal;
  refusal.failure = ApiFailure::refused;
  refusal.status = reply.status;
  if (reply->is_object()) {
    const auto it = reply->find("error");
    if (it != reply->end() && it->is_string()) refusal.reason = it->get<std::string>();
  }
  refusal.error = "push reply without ok";
  if (!refusal.reason.empty()) refusal.error += ": " + refusal.reason;
  return refusal;
}

// Appends the file's Base64 to `out` and returns the digest of the bytes read.
std::string append_base64_of(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + utf8_text(file));
  Md5 md5;
  std::string piece(READ_PIECE, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    md5.update(piece.data(), got);
    out += base64_encode(std::string_view(piece.data(), got));
  }
  if (in.bad() || !in.eof()) throw std::runtime_error("Cannot read " + utf8_text(file));
  return md5.hex_digest();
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

fs::path resume_file(const Config& cfg) {
  return cfg.files().dir / "pull-offsets.json";
}

// Where a classic pull that reached the page limit stopped, per hash-state key.
Json load_resume_offsets(const Config& cfg) {
  std::error_code ec;
  if (!fs::exists(resume_file(cfg), ec)) return Json::object();
  try {
    Json offsets = parse_json(read_file(resume_file(cfg)));
    if (offsets.is_object()) return offsets;
  } catch (const std::exception&) {
    // unreadable: start again from the first page
  }
  return Json::object();
}

void save_resume_offset(const Config& cfg, const std::string& key, std::int64_t offset) {
  Json offsets = load_resume_offsets(cfg);
  if (offset == 0 && !offsets.contains(key)) return;
  if (offset == 0) {
    offsets.erase(key);
  } else {
    offsets[key] = offset;
  }
  write_file_atomically(resume_file(cfg), json_compact_ascii(offsets));
}

}  // namespace

std::string hash_state_key(const std::string& project_name, const std::string& category) {
  return project_name + ":" + category;
}

namespace sync {

PushOutcome push_entries(const Config& cfg, HashRecorder& rec, const std::string& project_name,
                         const std::string& category, const std::vector<const FileEntry*>& files) {
  PushOutcome outcome;
  const std::string key = hash_state_key(project_name, category);
  const std::string head = "{\"project\": " + json_compact_ascii(Json(project_name)) +
                           ", \"pc_name\": " + json_compact_ascii(Json(cfg.text("pc_name"))) +
                           ", \"category\": " + json_compact_ascii(Json(category)) +
                           ", \"files\": [";
  std::size_t first = 0;
  while (first < files.size()) {
    // The batch is chosen by the scan's sizes, so its body can be sized before it is written.
    std::size_t end = first;
    std::int64_t raw = 0;
    std::size_t reserve = head.size() + 32;
    while (end < files.size()) {
      raw += files[end]->size;
      reserve += static_cast<std::size_t>(base64_size(files[end]->size)) +
                 files[end]->path.size() * 12 + 40;
      ++end;
      if (end - first >= PUSH_BATCH_FILES || raw >= PUSH_BATCH_BYTES) break;
    }
    std::string body;
    body.reserve(reserve);
    body += head;
    std::vector<std::string> sent_digests;
    for (std::size_t i = first; i < end; ++i) {
      if (i > first) body += ", ";
      body += "{\"path\": ";
      body += json_compact_ascii(Json(files[i]->path));
      body += ", \"content_b64\": \"";
      sent_digests.push_back(append_base64_of(files[i]->full, body));
      body += "\"}";
    }
    body += "], \"source\": \"app\"}";
    const ApiResult r = api_call_text(cfg, "/push", std::move(body));
    if (r && counts_as_set(*r, "ok")) {
      for (std::size_t i = first; i < end; ++i) {
        rec.record(key, files[i]->path, sent_digests[i - first]);
      }
      rec.commit();
      transfer_progress().files_sent += static_cast<std::int64_t>(end - first);
      transfer_progress().bytes_sent += raw;
      outcome.saved += push_response_from(*r).saved;
    } else {
      // Every later batch would meet a server that is gone or refuses the key.
      if (!r && r.failure != ApiFailure::refused) throw TransferError(r);
      const auto refused = static_cast<std::int64_t>(end - first);
      outcome.refused += refused;
      outcome.refusal = outcome.refusal ? outcome.refusal->with_more_refused(refused)
                                        : TransferError(r ? refusal_in(r) : r, refused);
    }
    first = end;
  }
  return outcome;
}

Placement place_server_file(const fs::path& folder, const std::string& path,
                            const std::string& content, const std::string& remote,
                            HashRecorder& rec, const std::string& key, const ConflictNaming& naming,
                            bool session_data) {
  const fs::path target = target_of(folder, path);
  Placement placed;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    const std::string local = file_hash(target);
    if (local == remote) {
      rec.record(key, path, remote);
      return placed;
    }
    const std::optional<std::string> base = rec.find(key, path);
    if (!base || *base != local) {
      // Changed here as well, or never known to agree: neither version may be lost.
      placed.kept = keep_local_version(folder, path, naming, session_data);
      log::warning("Conflict " + path + ": this PC's version kept as " + placed.kept->path);
    }
  }
  fs::create_directories(target.parent_path());
  write_file_atomically_unflushed(target, content);
  rec.record(key, path, remote);
  placed.how = placed.kept ? Placed::kept_both : Placed::written;
  return placed;
}

void remove_stale_temp_files(const fs::path& folder) {
  remove_temp_files_in(folder, true);
}

PullOutcome pull_pages(Config& cfg, HashRecorder& rec, const std::string& project_name,
                       const fs::path& dest_folder, const std::string& category,
                       const ConflictNaming& naming) {
  PullOutcome outcome;
  const std::string key = hash_state_key(project_name, category);
  const std::string pc_name = cfg.text("pc_name");
  remove_stale_temp_files(dest_folder);
  PullDestination destination(dest_folder, rec, key, naming,
                              category == std::string(CATEGORY_CLAUDE_DATA));
  const Json resume = load_resume_offsets(cfg);
  std::int64_t offset = 0;
  if (auto it = resume.find(key); it != resume.end() && it->is_number_integer()) {
    offset = std::max<std::int64_t>(0, it->get<std::int64_t>());
  }
  const std::int64_t started_at = offset;
  std::optional<std::int64_t> more;
  std::optional<ApiResult> lost;  // the page the server did not give
  for (int page = 0; page < PULL_MAX_PAGES; ++page) {
    Json request = Json::object();
    request["project"] = project_name;
    request["pc_name"] = pc_name;
    request["category"] = category;
    request["offset"] = offset;
    const ApiResult reply = api_call(cfg, "/pull", request);
    if (!reply) {
      lost = reply;
      more.reset();
      break;
    }
    const PullPage got = destination.take_reply(*reply);
    // The page's files reach the disk before their digests are relied on.
    flush_writes(dest_folder);
    rec.commit();
    outcome.written += got.written;
    outcome.failed += got.failed;
    more = got.next_offset;
    if (!more) break;
    offset = *more;
  }
  if (more) {
    outcome.complete = false;
    log::warning("Pull " + project_name + " " + category + " stopped after " +
                 std::to_string(PULL_MAX_PAGES) +
                 " pages with more on the server; the next sync goes on from there");
  }
  // A pull that began part-way starts again from the first page once it reaches the end, so
  // that what changed before its starting point is seen too.
  if (more) {
    save_resume_offset(cfg, key, *more);
  } else if (!lost && started_at != 0) {
    save_resume_offset(cfg, key, 0);
  }
  if (lost) throw TransferError(*lost);
  outcome.kept = std::move(destination.kept());
  return outcome;
}

std::vector<const FileEntry*> changed_since_recorded(HashRecorder& rec, const std::string& key,
                                                     const std::vector<FileEntry>& scanned) {
  std::vector<const FileEntry*> changed;
  DigestMap& known = rec.state().map(key);
  for (const FileEntry& entry : scanned) {
    const std::string* digest = known.find(entry.path);
    if (!digest || *digest != entry.hash) changed.push_back(&entry);
  }
  return changed;
}

}  // namespace sync

std::int64_t push_files(Config& cfg, const std::string& project_name, const fs::path& folder,
                        const std::string& category) {
  sync::HashRecorder rec(cfg);
  const std::string key = hash_state_key(project_name, category);
  const std::vector<FileEntry> scanned = scan_folder(folder);
  const auto changed = sync::changed_since_recorded(rec, key, scanned);
  if (changed.empty()) return 0;
  sync::PushOutcome pushed;
  try {
    pushed = sync::push_entries(cfg, rec, project_name, category, changed);
  } catch (const TransferError&) {
    rec.finish();  // what the server accepted before it stopped answering stays recorded
    throw;
  }
  rec.finish();
  if (pushed.refusal) throw *pushed.refusal;
  return pushed.saved;
}

std::int64_t pull_files(Config& cfg, const std::string& project_name, const fs::path& dest_folder,
                        const std::string& category) {
  sync::HashRecorder rec(cfg);
  rec.state().map(hash_state_key(project_name, category));
  rec.touch();
  sync::PullOutcome outcome;
  try {
    outcome = sync::pull_pages(cfg, rec, project_name, dest_folder, category,
                               sync::conflict_naming(cfg.text("pc_name")));
  } catch (const TransferError&) {
    rec.finish();  // the pages taken stay recorded
    throw;
  }
  rec.finish();
  return outcome.written;
}

PullDestination::PullDestination(fs::path dest_folder, sync::HashRecorder& rec, std::string key,
                                 sync::ConflictNaming naming, bool session_data)
    : dest_(std::move(dest_folder)),
      rec_(rec),
      key_(std::move(key)),
      naming_(std::move(naming)),
      session_data_(session_data) {}

PullPage PullDestination::take_reply(const Json& reply) {
  PullPage page;
  if (!counts_as_set(reply, "files")) return page;
  const Json& files = reply["files"];
  if (!files.is_array()) return page;
  for (const Json& entry : files) {
    bool failed = false;
    if (take_entry(entry, failed)) ++page.written;
    if (failed) ++page.failed;
  }
  page.next_offset = next_offset_of(reply);
  return page;
}

bool PullDestination::take_entry(const Json& entry, bool& failed) {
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
    sync::Placement placed =
        sync::place_server_file(dest_, path, *content, remote, rec_, key_, naming_, session_data_);
    if (placed.kept) kept_.push_back(std::move(*placed.kept));
    return placed.how != sync::Placed::equal;
  } catch (const std::exception& e) {
    log::error("Pull file error " + printable_text(shown) + ": " + e.what());
    failed = true;
    return false;
  }
}

}  // namespace tavorin
