// The /history requests, and a version put back in its place.
#include "sync/history.h"

#include <algorithm>

#include "core/api.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "sync/conflict_copy.h"
#include "sync/hash_state.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/scan.h"
#include "sync/transfer.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {
namespace {

// The reply of a history request: no reply is a TransferError, a refusal the server's words.
core::Json reply_of(core::ApiResult r) {
  // A 404 is singled out before the general failure test, so callers can tell a server without
  // history from a request that failed.
  if (r.not_found()) throw HistoryUnsupported();
  if (!r) throw TransferError(r);
  // A refusal can also arrive as a normal reply whose "ok" is false. A reply without "ok" counts
  // as accepted.
  if (r->is_object() && r->value("ok", true) == false) {
    const auto e = r->find("error");
    throw std::runtime_error(e != r->end() && e->is_string() ? e->get<std::string>()
                                                             : "the server refused the request");
  }
  return *r;
}

// A missing or wrongly typed field reads as "" instead of throwing, so one odd item does not spoil
// a whole listing.
std::string text_of(const core::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fallback of 0 carries meaning for the callers: an `id` of 0 gets the version dropped from a
// listing, and a `replaced_at` of 0 makes it the current one.
std::int64_t number_of(const core::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// An item that is not an object comes back with `id` 0, which both listings filter out.
FileVersion version_from(const core::Json& j) {
  FileVersion v;
  if (!j.is_object()) return v;
  v.id = number_of(j, "id");
  v.category = text_of(j, "category");
  v.path = text_of(j, "path");
  v.md5 = text_of(j, "md5");
  v.size = number_of(j, "size");
  v.executable = core::counts_as_set(j, "exec");
  v.link = text_of(j, "link");
  v.pc_name = text_of(j, "pc_name");
  v.saved_at = number_of(j, "saved_at");
  v.replaced_at = number_of(j, "replaced_at");
  v.deleted_by = text_of(j, "deleted_by");
  return v;
}

// Returns a reference into `reply`, or to a shared empty array when the key is absent or no array.
// The caller must keep `reply` in a variable for as long as it walks the list.
const core::Json& list_in(const core::Json& reply, const char* key) {
  static const core::Json empty = core::Json::array();
  const auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? *it : empty;
}

// Server paths use "/"; on Windows each one becomes "\", elsewhere the text stays as it is.
std::string local_form(std::string path) {
  for (char& c : path) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return path;
}

}  // namespace

std::vector<FileVersion> list_versions(const core::Config& cfg, const std::string& project,
                                       const std::string& category, const std::string& path) {
  HttpServerClient server(cfg);
  return list_versions(server, project, category, path);
}

std::vector<FileVersion> list_versions(ServerClient& server, const std::string& project,
                                       const std::string& category, const std::string& path) {
  const core::Json reply = reply_of(server.history_versions(project, category, path));
  std::vector<FileVersion> out;
  for (const core::Json& item : list_in(reply, "versions")) {
    FileVersion v = version_from(item);
    if (v.id > 0) out.push_back(std::move(v));
  }
  return out;
}

std::vector<HistoryFile> list_history_files(const core::Config& cfg, const std::string& project,
                                            bool deleted_only) {
  HttpServerClient server(cfg);
  return list_history_files(server, project, deleted_only);
}

std::vector<HistoryFile> list_history_files(ServerClient& server, const std::string& project,
                                            bool deleted_only) {
  // `deleted_only` is applied by the server; the loop below does not filter on `deleted` again.
  const core::Json reply = reply_of(server.history_files(project, deleted_only));
  std::vector<HistoryFile> out;
  for (const core::Json& item : list_in(reply, "files")) {
    if (!item.is_object()) continue;
    HistoryFile f;
    f.category = text_of(item, "category");
    f.path = text_of(item, "path");
    f.deleted = core::counts_as_set(item, "deleted");
    f.versions = number_of(item, "versions");
    // Without a "newest" entry `f.newest.id` stays 0, and the test below leaves the file out.
    if (const auto it = item.find("newest"); it != item.end()) f.newest = version_from(*it);
    if (!f.path.empty() && f.newest.id > 0) out.push_back(std::move(f));
  }
  return out;
}

// Relies on the newest-first order of the list. With id 9 current and holding content A, id 7 also
// A and id 5 B, the result is 5: going back to 7 would change nothing. With no current version the
// first entry is taken.
std::optional<FileVersion> version_to_restore(const std::vector<FileVersion>& versions) {
  const auto current = std::find_if(versions.begin(), versions.end(),
                                    [](const FileVersion& v) { return v.current(); });
  // Newest first: a held file goes back to the newest version with other content, a deleted
  // one comes back as it last was.
  for (const FileVersion& v : versions) {
    if (v.current()) continue;
    if (current != versions.end() && v.md5 == current->md5) continue;
    return v;
  }
  return std::nullopt;
}

Restored restore_version(core::Config& cfg, const std::string& project,
                         const std::filesystem::path& folder,
                         const std::vector<FileVersion>& versions, const FileVersion& version) {
  HttpServerClient server(cfg);
  return restore_version(server, cfg, project, folder, versions, version);
}

Restored restore_version(ServerClient& server, core::Config& cfg, const std::string& project,
                         const std::filesystem::path& folder,
                         const std::vector<FileVersion>& versions, const FileVersion& version) {
  const FileVersion* chosen = &version;
  const std::string& category = chosen->category;
  const std::string& path = chosen->path;
  // The content is fetched and checked against its digest before anything local is touched, so a
  // bad reply leaves this PC's file as it was.
  const core::Json reply = reply_of(server.history_fetch(project, chosen->id));
  const std::optional<std::string> content =
      core::base64_decode_strict(text_of(reply, "content_b64"));
  if (!content || core::md5_hex(*content) != chosen->md5) {
    throw std::runtime_error("version " + std::to_string(chosen->id) + " of " + path +
                             " came without its content");
  }
  const bool session_data = category == core::CATEGORY_CLAUDE_DATA;
  const std::filesystem::path target = folder / path_from_utf8(local_form(path));
  Restored out;
  out.version = *chosen;
  ConflictNaming naming = conflict_naming(cfg.pc_name());
  std::error_code ec;
  // Links are tested apart because `exists` follows them: a link whose target is gone would count
  // as absent and be overwritten without being kept.
  const bool link_here = is_link(target);
  if (link_here || std::filesystem::exists(target, ec)) {
    // A link gets "" in place of a digest, so it is not taken for a regular file that already
    // holds the version.
    const std::string here = link_here ? std::string() : file_hash(target);
    out.unchanged = !link_here && here == chosen->md5 && chosen->link.empty();
    // What the history holds can be restored again: only a version it does not hold is kept.
    const bool in_history = std::any_of(versions.begin(), versions.end(),
                                        [&](const FileVersion& v) { return v.md5 == here; });
    // This has to run before the write below, which replaces the target; content that no listed
    // version holds would otherwise be lost.
    if (!out.unchanged && !in_history) {
      out.kept_as = keep_local_version(folder, path, naming, session_data).path;
    }
  }
  if (!out.unchanged) {
    // The parent folder may have gone along with a deleted file.
    std::filesystem::create_directories(target.parent_path());
    // Where links cannot be made, a version that was a link is written as an ordinary file with
    // the fetched content.
    if (!chosen->link.empty() && can_make_links()) {
      // Clears the name for the new link. An old link is removed itself, not what it points to,
      // and `ec` keeps an absent target from throwing.
      std::filesystem::remove(target, ec);
      make_link(target, chosen->link);
    } else {
      core::write_file_atomically(target, *content,
                                  written_access(session_data, chosen->executable));
    }
  }
  // Recorded as agreed with the server's current version (or none, for a deleted file), so the
  // next sync finds the file changed here alone and sends it on.
  const auto current = std::find_if(versions.begin(), versions.end(),
                                    [](const FileVersion& v) { return v.current(); });
  HashRecorder rec(cfg);
  // The digest recorded is the server's current one, not the restored one. With current A and
  // restored B, the record says A while the file holds B, which reads as a local edit; recording B
  // would make the file look untouched here. This comes after the write, so a write that throws
  // leaves the record alone.
  rec.record(hash_state_key(project, category), path,
             current != versions.end() ? current->md5 : std::string());
  rec.commit();
  rec.finish();
  core::log::info("Restored " + core::printable_text(project) + " " + category + " " +
                  core::printable_text(path) + " from version " + std::to_string(chosen->id) +
                  " of " + core::local_time_text("%Y-%m-%d %H:%M", chosen->saved_at) +
                  (out.kept_as.empty() ? "" : "; this PC's version kept as " + out.kept_as));
  return out;
}

}  // namespace tavorin::sync
