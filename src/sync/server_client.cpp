// The sync server's endpoints, the bodies of their requests in the server's text forms, and
// the push reply read once.
#include "sync/server_client.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/content_frames.h"
#include "core/json_text.h"

namespace tavorin::sync {
namespace {

using core::Carries;
using core::Endpoint;

// Wraps each server request in a method that builds the body, sends it through core::api_call and
// its variants, and turns the JSON answer into a typed reply that still carries the raw result.
// Push bodies grow in steps, an opening, the content, a closing and then finish(), either as one
// JSON object or as frames, where a record precedes its raw bytes. What /info says about a server
// is kept in maps by address under servers_lock, and this decides whether blocks are used and how
// large a file may be. A 404 to a blocks request withdraws that server's block support.
constexpr Endpoint INFO{"/info"};
constexpr Endpoint REGISTER{"/register"};
constexpr Endpoint PROJECTS{"/projects"};
constexpr Endpoint APP_PROJECTS{"/projects?app_only=true"};
constexpr Endpoint PROJECT_DELETE{"/project/delete"};
constexpr Endpoint LIST{"/list"};
// The second field marks an endpoint whose reply or body carries file content. fetch_reply_limit()
// hands this same constant to core::reply_limit, so what is set here also feeds the limit its
// callers see.
constexpr Endpoint FETCH{"/fetch", Carries::content_reply};
constexpr Endpoint PULL{"/pull", Carries::content_reply};
constexpr Endpoint PUSH{"/push", Carries::content_body};
constexpr Endpoint PUSH_APPEND{"/push/append", Carries::content_body};
// Names content instead of sending it, and keeps the pushes' bounds all the same.
constexpr Endpoint PUSH_COPY{"/push/copy", Carries::content_body};
// A chunk list: a few digests per MiB of the copy.
constexpr Endpoint BLOCKS{"/blocks"};
constexpr Endpoint PUSH_BLOCKS{"/push/blocks", Carries::content_body};
constexpr Endpoint FETCH_RANGES{"/fetch/ranges", Carries::content_reply};
constexpr Endpoint TOMBSTONES{"/tombstones"};
constexpr Endpoint FILES_DELETE{"/files/delete"};
constexpr Endpoint OPTIONS{"/options"};
constexpr Endpoint WAIT{"/wait"};
constexpr Endpoint HISTORY_VERSIONS{"/history/versions"};
constexpr Endpoint HISTORY_FILES{"/history/files"};
constexpr Endpoint HISTORY_FETCH{"/history/fetch"};

// A JSON text in the one-line form, for a value put into a body written piece by piece.
std::string json_text(const std::string& value) {
  // Quotes, backslashes and control characters come out escaped and the surrounding quotes are
  // included: the name a"b becomes "a\"b". Names and paths must pass through here before they are
  // joined into a body by hand.
  return core::json_compact_ascii(core::Json(value));
}

// `{"project": ..., "pc_name": ..., "category": ...` without its closing brace.
std::string head_text(const CategoryHead& head) {
  // The object is left open on purpose: each later piece starts with its own comma, and whoever
  // builds the body adds the closing brace.
  return "{\"project\": " + json_text(head.project) + ", \"pc_name\": " + json_text(head.pc_name) +
         ", \"category\": " + json_text(head.category);
}

// The entry member that carries a file's modification time; a server that does not know it
// passes it over.
std::string mtime_member(std::int64_t mtime_ns) {
  return ", \"mtime_ns\": " + std::to_string(mtime_ns);
}

std::string text_member(const core::Json& item, const char* key) {
  // Absent members and members of another type both read as empty, so one odd value from the
  // server does not throw. A caller cannot tell "absent" from an empty string here.
  const auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The head of a request about one version of one file, without its closing brace.
std::string version_text(const CategoryHead& head, const ServerVersion& version) {
  return head_text(head) + ", \"path\": " + json_text(version.path) +
         ", \"md5\": " + json_text(version.md5);
}

// `[[a, b], [c, d]]`, for the runs of a push and the ranges of a fetch.
template <typename Pairs, typename First, typename Second>
std::string pairs_text(const Pairs& pairs, First first, Second second) {
  // The members to print are chosen by pointer to member, so one template serves both BlockRun and
  // ByteRange. Two pairs (0, 5) and (9, 3) give [[0, 5], [9, 3]]; no pairs give []. A size above 1
  // means that something already follows the opening bracket, hence the comma.
  std::string out = "[";
  for (const auto& p : pairs) {
    if (out.size() > 1) out += ", ";
    out += '[';
    out += std::to_string(p.*first);
    out += ", ";
    out += std::to_string(p.*second);
    out += ']';
  }
  out += ']';
  return out;
}

// Room left in a record's head for the members of a block push besides its runs.
constexpr std::size_t RECORD_SLACK = 4096;

// What each server (by its address) said it takes, once asked: whether it takes blocks, and
// how many files a push in frames may hold.
std::mutex servers_lock;
// A missing key means the server was never asked or never answered, which differs from a stored
// false: only the missing key makes takes_blocks() send an /info request.
std::map<std::string, bool> servers_taking_blocks;
std::map<std::string, std::size_t> servers_frames_batch;
// The largest file each such server makes from blocks, as its /info stated.
std::map<std::string, std::int64_t> block_file_limits;

// Takes servers_lock itself, so it must not be called with the lock held: std::mutex cannot be
// locked twice by one thread. A max_file_size of 0 stands for "no limit stated" and is not stored.
// Losing block support drops the stored limit too, as it has no meaning without blocks.
void remember_blocks(const core::Config& cfg, bool takes, std::int64_t max_file_size = 0) {
  std::lock_guard guard(servers_lock);
  servers_taking_blocks[cfg.server_url()] = takes;
  if (takes && max_file_size > 0) block_file_limits[cfg.server_url()] = max_file_size;
  if (!takes) block_file_limits.erase(cfg.server_url());
}

// A blocks request the server answered 404: it lost them (an older server behind the same
// address), and is asked for none again.
void note_lost_blocks(const core::Config& cfg, const core::ApiResult& result) {
  // Other failures, such as a lost connection, say nothing about what the server supports and
  // leave the stored answer alone. After a 404, takes_blocks() returns false from the map and
  // largest_file() falls back to the whole-file cap, until a later /info reply says otherwise.
  if (result.not_found()) remember_blocks(cfg, false);
}

}  // namespace

// Reads everything it needs first and moves `result` into the reply last, because `reply` and the
// iterators below refer into it. The other *_reply_of functions keep the same order.
PushReply push_reply_of(core::ApiResult result) {
  PushReply out;
  if (result && result->is_object()) {
    const core::Json& reply = *result;
    const core::PushResponse response = core::push_response_from(reply);
    out.ok = response.ok;
    out.saved = response.saved;
    if (!out.ok) out.error = text_member(reply, "error");
    const auto list = reply.find("refused");
    if (list != reply.end() && list->is_array()) {
      for (const core::Json& item : *list) {
        // An entry is added for every refused item, even one that is not an object or has no path.
        // `named` tells these apart, so the caller still learns that something was refused when it
        // cannot tell which file.
        RefusedFile refused;
        if (item.is_object()) {
          const auto path = item.find("path");
          refused.named = path != item.end() && path->is_string();
          if (refused.named) refused.path = path->get<std::string>();
          refused.reason = text_member(item, "reason");
          refused.detail = text_member(item, "detail");
        }
        out.refused.push_back(std::move(refused));
      }
    }
  }
  out.result = std::move(result);
  return out;
}

InfoReply info_reply_of(core::ApiResult result) {
  InfoReply out;
  out.running = result && result->is_object() && text_member(*result, "status") == "running";
  if (result && result->is_object()) {
    // A server that does not name `blocks` is asked none of them.
    const auto blocks = result->find("blocks");
    if (blocks != result->end() && blocks->is_object()) {
      // Naming `blocks` as an object is enough to count as an offer. A missing or non-integer
      // max_file_size leaves the offer in place with its default limit.
      BlocksOffer offer;
      const auto max = blocks->find("max_file_size");
      if (max != blocks->end() && max->is_number_integer()) {
        offer.max_file_size = max->get<std::int64_t>();
      }
      out.blocks = offer;
    }
    const auto frames = result->find("push_frames");
    if (frames != result->end() && frames->is_object()) {
      const auto max = frames->find("max_files");
      // The unsigned test keeps a negative number out: -1 converted to std::size_t would become an
      // enormous batch size. Anything refused here leaves the default in frames_batch_files.
      if (max != frames->end() && max->is_number_unsigned()) {
        out.frames_batch_files = max->get<std::size_t>();
      }
    }
  }
  out.result = std::move(result);
  return out;
}

BlocksReply blocks_reply_of(core::ApiResult result) {
  BlocksReply out;
  if (result && result->is_object()) {
    const core::Json& reply = *result;
    out.ok = core::counts_as_set(reply, "ok");
    out.grows = core::counts_as_set(reply, "grows");
    const auto list = reply.find("chunks");
    if (list != reply.end() && list->is_array()) {
      std::vector<ListedChunk> chunks;
      chunks.reserve(list->size());
      // The list is taken whole or not at all, since a list with a gap would no longer describe
      // the copy. A reply of [[4096, "<digest>"], [10]] fails at its second item, and out.chunks
      // stays unset although the first was well formed.
      bool whole = true;
      for (const core::Json& c : *list) {
        if (!c.is_array() || c.size() != 2 || !c[0].is_number_integer() || !c[1].is_string()) {
          whole = false;
          break;
        }
        chunks.push_back({c[0].get<std::int64_t>(), c[1].get<std::string>()});
      }
      if (whole) out.chunks = std::move(chunks);
    }
  }
  out.result = std::move(result);
  return out;
}

TombstonesReply tombstones_reply_of(core::ApiResult result) {
  TombstonesReply out;
  if (result && result->is_object()) {
    const core::Json& reply = *result;
    const auto list = reply.find("tombstones");
    if (list != reply.end() && list->is_array()) {
      for (const core::Json& t : *list) {
        if (!t.is_object()) continue;
        const auto path = t.find("path");
        const auto md5 = t.find("md5");
        // Unlike the chunk list, each tombstone stands by itself, so a malformed one is passed
        // over and the rest are kept. A path listed twice ends with the digest of its last entry.
        if (path == t.end() || md5 == t.end() || !path->is_string() || !md5->is_string()) continue;
        out.tombstones[path->get<std::string>()] = md5->get<std::string>();
      }
    }
  }
  out.result = std::move(result);
  return out;
}

DeletionReply deletion_reply_of(core::ApiResult result) {
  DeletionReply out;
  if (result && result->is_object()) {
    const core::Json& reply = *result;
    // Only a reply that says it deleted counts.
    const auto ok = reply.find("ok");
    // Only the JSON value true counts: a 1, the text "true" or a missing member leaves ok false,
    // so a deletion is not taken as done on a doubtful reply.
    out.ok = ok != reply.end() && ok->is_boolean() && ok->get<bool>();
    const auto list = reply.find("refused");
    if (list != reply.end() && list->is_array()) {
      for (const core::Json& item : *list) {
        const auto path = item.is_object() ? item.find("path") : item.end();
        // The is_object test comes first, so a non-object item is dropped before its `path`
        // iterator is looked at. A refusal without a path is dropped as well, because the result
        // is keyed by path.
        if (!item.is_object() || path == item.end() || !path->is_string()) continue;
        out.refused[path->get<std::string>()] = text_member(item, "reason");
      }
    }
  }
  out.result = std::move(result);
  return out;
}

// Frames start with the signature alone and keep head_ for the last record that finish() writes,
// while the JSON form opens with the head and its file list at once. The reserve covers the fixed
// text at both ends plus the caller's estimate for the entries, to spare copying a large body as
// it grows.
PushBody::PushBody(const CategoryHead& head, bool frames, std::size_t content_reserve)
    : frames_(frames), head_(head_text(head)) {
  text_.reserve(head_.size() + 14 + 32 + content_reserve);
  text_ += frames ? std::string(core::FRAMES_SIGNATURE) : head_ + ", \"files\": [";
}

// Called between entries, with after_entries false before the first one. Frames need no separator
// because each record states the length of the bytes that follow it.
void PushBody::separate(bool after_entries) {
  if (after_entries && !frames_) text_ += ", ";
}

// Returns the entry without its closing brace, so that the open and close methods can add the
// members of a whole file or an append.
std::string PushBody::entry_head(const PushFile& file) const {
  // A server that does not know `exec` passes it over; it goes only for an executable file. A
  // server that does not know `link` stores the content of the file it points to, as it always
  // did.
  std::string entry =
      "{\"path\": " + json_text(file.path) + (file.executable ? ", \"exec\": true" : "");
  if (!file.link.empty()) entry += ", \"link\": " + json_text(file.link);
  return entry;
}

void PushBody::open_whole(const PushFile& file, const std::string* expect, std::int64_t mtime_ns,
                          std::int64_t length, const std::string& md5) {
  std::string entry = entry_head(file);
  // The copy this version replaces; an append names it as its base instead.
  if (expect) entry += ", \"expect\": \"" + *expect + "\"";
  // In frames the record goes ahead of the bytes, so their length and the modification time must
  // be known by now. In the JSON form the entry stops inside the content_b64 string: the caller's
  // base64 text comes next, and close_whole() ends the string.
  if (frames_) {
    if (!md5.empty()) entry += ", \"md5\": \"" + md5 + "\"";
    text_ += core::frame_head(entry + mtime_member(mtime_ns) +
                              ", \"length\": " + std::to_string(length) + "}");
  } else {
    text_ += entry + ", \"content_b64\": \"";
  }
}

void PushBody::close_whole(std::int64_t mtime_ns) {
  // Nothing is left to write in frames, since the record was complete before its bytes. The JSON
  // form still owes the closing quote, the modification time and the brace.
  if (frames_) return;
  text_ += '"';
  text_ += mtime_member(mtime_ns);
  text_ += '}';
}

void PushBody::open_append(const PushFile& file, std::int64_t base_size,
                           const std::string& base_md5, std::int64_t mtime_ns,
                           std::int64_t tail_bytes) {
  // The base is named by size and digest, so the tail is tied to one exact earlier copy: append_at
  // is the base's length, the offset where the new bytes begin.
  const std::string head = entry_head(file) + ", \"append_at\": " + std::to_string(base_size) +
                           ", \"base_md5\": \"" + base_md5 + "\"";
  if (frames_) {
    // A record comes before its bytes, so the whole file's digest, known only once they are
    // read, is written over a placeholder of its length.
    const std::string record = head + ", \"md5\": \"" + std::string(32, '0') + "\"" +
                               mtime_member(mtime_ns) +
                               ", \"tail\": true, \"length\": " + std::to_string(tail_bytes) + "}";
    text_ += core::frame_head(record);
    // Finds the placeholder's first digit within text_. The record is the last thing appended, so
    // it starts at text_.size() - record.size(); rfind gives the key within it, and 8 is the
    // length of the key text up to the opening quote. With 500 bytes of text, a record of 200 and
    // the key at 120, the digest goes to 300 + 120 + 8 = 428. The search text begins with a quote,
    // so it does not match inside "base_md5".
    digest_at_ = text_.size() - record.size() + record.rfind("\"md5\": \"") + 8;
  } else {
    text_ += head + ", \"tail_b64\": \"";
  }
}

void PushBody::close_append(const std::string& whole_md5, std::int64_t mtime_ns) {
  if (frames_) {
    // whole_md5 must be exactly 32 characters: another length would shift the bytes after it and
    // break the record's framing. Only one position is remembered, so an append must be closed
    // before the next is opened. The tail added meanwhile lies behind that position and does not
    // move it.
    text_.replace(digest_at_, 32, whole_md5);
  } else {
    text_ += "\", \"md5\": \"" + whole_md5 + "\"" + mtime_member(mtime_ns) + "}";
  }
}

std::string PushBody::finish() && {
  // In frames the batch's own members go in the last record.
  text_ += frames_ ? core::frame_head(head_ + ", \"source\": \"app\"}") : "], \"source\": \"app\"}";
  // The body is consumed: the member is moved out rather than copied, which a plain return of a
  // member would do. Anything still needed from the object, such as frames(), must be read before.
  return std::move(text_);
}

BlocksBody::BlocksBody(const CategoryHead& head, const BlocksFile& file,
                       const std::vector<BlockRun>& runs)
    : head_(head_text(head)) {
  // A negative base_offset marks a run whose bytes travel in this request; other runs are taken
  // from the base copy. Runs (0, 100), (-1, 20) and (150, 50) give own = 20 and the recipe [[0,
  // 100], [-1, 20], [150, 50]].
  std::int64_t own = 0;
  for (const BlockRun& r : runs) {
    if (r.base_offset < 0) own += r.length;
  }
  const std::string recipe = pairs_text(runs, &BlockRun::base_offset, &BlockRun::length);
  // The whole record must fit in one frame head, and RECORD_SLACK keeps room for the path, digests
  // and numbers beside the recipe. A file with too many scattered runs leaves fits_ false and
  // text_ without its record, so fits_ has to be checked before the body is used.
  fits_ = recipe.size() <= core::MAX_FRAME_HEAD - RECORD_SLACK;
  if (!fits_) return;
  // A file sent whole names the copy it replaces instead of a base.
  const std::string base = file.base_md5.empty() ? "\"expect\": \"" + file.expect + "\""
                                                 : "\"base_md5\": \"" + file.base_md5 + "\"";
  // `length` counts only the bytes sent along, whereas `size` is the finished file's. In the
  // example above with a base, size would be 170 and length 20.
  const std::string record = "{\"path\": " + json_text(file.path) +
                             (file.executable ? ", \"exec\": true" : "") + ", \"md5\": \"" +
                             file.md5 + "\", " + base + ", \"size\": " + std::to_string(file.size) +
                             mtime_member(file.mtime_ns) + ", \"blocks\": " + recipe +
                             ", \"length\": " + std::to_string(own) + "}";
  // A large file's bytes go streamed, after take_opening(): not reserved for.
  if (file.size <= core::WHOLE_FILE_MAX_SIZE) {
    text_.reserve(core::FRAMES_SIGNATURE.size() + 4 + record.size() +
                  static_cast<std::size_t>(own) + 4 + head_.size() + 32);
  }
  text_ += core::FRAMES_SIGNATURE;
  text_ += core::frame_head(record);
}

std::string BlocksBody::finish() && {
  // Closes the body with the project, PC and category, as PushBody does in frames. The file's own
  // bytes must already stand between its record and this one.
  text_ += core::frame_head(head_ + ", \"source\": \"app\"}");
  return std::move(text_);
}

std::int64_t fetch_reply_limit() {
  return core::reply_limit(FETCH);
}

std::optional<std::vector<std::pair<std::string, std::int64_t>>> counters_in(
    const core::ApiResult& reply) {
  // No value means the reply held no counters at all; an empty list means the server answered with
  // none. A single counter that is not an integer is skipped without losing the others.
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto projects = reply->find("projects");
  if (projects == reply->end() || !projects->is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& [name, value] : projects->items()) {
    if (value.is_number_integer()) out.emplace_back(name, value.get<std::int64_t>());
  }
  return out;
}

InfoReply HttpServerClient::info(int retries, int timeout_seconds) {
  InfoReply reply = info_reply_of(
      core::api_call(cfg_, INFO, core::Json::object(), std::nullopt, retries, timeout_seconds));
  // Any reply says what the server takes now; none says nothing.
  if (reply.result) {
    // remember_blocks() takes and releases servers_lock by itself, so the guard for the batch size
    // is made only after it returns. Taking the guard first would deadlock.
    remember_blocks(cfg_, reply.blocks.has_value(), reply.blocks ? reply.blocks->max_file_size : 0);
    std::lock_guard guard(servers_lock);
    servers_frames_batch[cfg_.server_url()] = reply.frames_batch_files;
  }
  return reply;
}

core::ApiResult HttpServerClient::register_pc(const std::string& pc_name, const std::string& host) {
  return core::api_call(cfg_, REGISTER, core::Json{{"pc_name", pc_name}, {"hostname", host}});
}

core::ApiResult HttpServerClient::projects(bool app_only) {
  return core::api_call(cfg_, app_only ? APP_PROJECTS : PROJECTS);
}

core::ApiResult HttpServerClient::delete_project(const std::string& project) {
  return core::api_call(cfg_, PROJECT_DELETE, core::Json{{"project", project}});
}

core::ApiResult HttpServerClient::list_page(const CategoryHead& head, const std::string& after) {
  // A server that does not know `folders` passes it over and lists files alone.
  std::string body = head_text(head) + ", \"folders\": true";
  // Files over the whole-file cap are listed only when asked for: this PC takes them in pieces.
  if (largest_file() > core::WHOLE_FILE_MAX_SIZE) body += ", \"large\": true";
  if (!after.empty()) body += ", \"after\": " + json_text(after);
  body += "}";
  return core::api_call_text(cfg_, LIST, std::move(body));
}

core::ApiResult HttpServerClient::fetch(const CategoryHead& head,
                                        const std::vector<FetchPath>& paths,
                                        core::FrameReader& reader) {
  std::string body = head_text(head) + ", \"paths\": [";
  std::string held;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) body += ", ";
    const std::string path = json_text(paths[i].path);
    body += path;
    // A negative held_size means this PC has no start of the file to offer. For a with -1 and b
    // with 10, `paths` is ["a", "b"] and `held` names b alone.
    if (paths[i].held_size < 0) continue;
    // The comma depends on `held` itself rather than on i, as the first held file need not be the
    // first path.
    if (!held.empty()) held += ", ";
    held += "{\"path\": " + path + ", \"size\": " + std::to_string(paths[i].held_size) +
            ", \"md5\": \"" + paths[i].held_md5 + "\"}";
  }
  body += "]";
  // A server that does not know `held` passes it over and sends every file whole.
  if (!held.empty()) body += ", \"held\": [" + held + "]";
  body += "}";
  return core::api_call_framed(cfg_, FETCH, std::move(body), reader);
}

core::ApiResult HttpServerClient::pull_page(const core::PullRequest& request) {
  return core::api_call(cfg_, PULL, core::to_json(request));
}

bool HttpServerClient::takes_frames() {
  return core::server_takes_frames(cfg_);
}

std::size_t HttpServerClient::frames_batch_files() {
  {
    // The inner scope releases the lock before info() runs: info() locks the same mutex, and other
    // threads should not wait on the network. An unanswered request stores nothing, so the next
    // call asks again.
    std::lock_guard guard(servers_lock);
    const auto it = servers_frames_batch.find(cfg_.server_url());
    if (it != servers_frames_batch.end()) return it->second;
  }
  return info(1, 15).frames_batch_files;
}

PushReply HttpServerClient::push(PushBody&& body, bool append) {
  const Endpoint endpoint = append ? PUSH_APPEND : PUSH;
  // Read before finish() consumes the body. It also picks the sending call, so the content type
  // agrees with the form in which the text was built.
  const bool frames = body.frames();
  std::string text = std::move(body).finish();
  return push_reply_of(frames ? core::api_call_frames_body(cfg_, endpoint, std::move(text))
                              : core::api_call_text(cfg_, endpoint, std::move(text)));
}

PushReply HttpServerClient::push_copy(const CategoryHead& head,
                                      const std::vector<CopyPath>& files) {
  std::string body = head_text(head) + ", \"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CopyPath& f = files[i];
    if (i > 0) body += ", ";
    body += "{\"path\": " + json_text(f.path) + (f.executable ? ", \"exec\": true" : "") +
            ", \"md5\": \"" + f.md5 + "\"";
    // `expect` is left out when the caller gives none, which differs from sending it empty. `md5`
    // names content that the server should already hold, as no bytes are sent here.
    if (f.expect) body += ", \"expect\": \"" + *f.expect + "\"";
    body += "}";
  }
  body += "], \"source\": \"app\"}";
  return push_reply_of(core::api_call_text(cfg_, PUSH_COPY, std::move(body)));
}

PushReply HttpServerClient::push_folders(const CategoryHead& head,
                                         const std::vector<std::string>& folders) {
  std::string body = head_text(head) + ", \"files\": [";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) body += ", ";
    // A folder travels through the ordinary push endpoint as an entry without content, told apart
    // by its `folder` member.
    body += "{\"path\": " + json_text(folders[i]) + ", \"folder\": true, \"expect\": \"\"}";
  }
  body += "], \"source\": \"app\"}";
  return push_reply_of(core::api_call_text(cfg_, PUSH, std::move(body)));
}

// After the first answer this costs only a map lookup, until forget_block_servers() clears the
// map. A 404 noted by a blocks request changes the stored answer to false.
bool HttpServerClient::takes_blocks() {
  {
    std::lock_guard guard(servers_lock);
    const auto it = servers_taking_blocks.find(cfg_.server_url());
    if (it != servers_taking_blocks.end()) return it->second;
  }
  // Asked again by the next request when the server does not answer.
  return info(1, 15).blocks.has_value();
}

BlocksReply HttpServerClient::blocks(const CategoryHead& head, const ServerVersion& version,
                                     const std::optional<HeldStart>& held) {
  std::string body = version_text(head, version);
  if (held) {
    body += ", \"held\": {\"size\": " + std::to_string(held->size) + ", \"md5\": \"" + held->md5 +
            "\"}";
  }
  body += "}";
  BlocksReply reply = blocks_reply_of(core::api_call_text(cfg_, BLOCKS, std::move(body)));
  note_lost_blocks(cfg_, reply.result);
  return reply;
}

PushReply HttpServerClient::push_blocks(BlocksBody&& body) {
  PushReply reply =
      push_reply_of(core::api_call_frames_body(cfg_, PUSH_BLOCKS, std::move(body).finish()));
  note_lost_blocks(cfg_, reply.result);
  return reply;
}

// The answer of a client that does not override this: nothing is sent, the source is not read, and
// the failure is not_sent. Passing it through push_reply_of gives the caller the same kind of
// reply as a real push.
PushReply ServerClient::push_streamed(std::shared_ptr<core::BodySource>, bool) {
  core::ApiResult none;
  none.failure = core::ApiFailure::not_sent;
  none.error = "this client sends no streamed bodies";
  return push_reply_of(std::move(none));
}

// The body is always sent as frames, with no JSON form to fall back on, so takes_frames() should
// have been asked first. `append` must match the kind of entries in the source, as it alone picks
// the endpoint.
PushReply HttpServerClient::push_streamed(std::shared_ptr<core::BodySource> body, bool append) {
  return push_reply_of(core::api_call_streamed(cfg_, append ? PUSH_APPEND : PUSH, std::move(body),
                                               core::FRAMES_TYPE));
}

PushReply ServerClient::push_blocks_streamed(std::shared_ptr<core::BodySource>) {
  core::ApiResult none;
  none.failure = core::ApiFailure::not_sent;
  none.error = "this client sends no streamed bodies";
  return push_reply_of(std::move(none));
}

PushReply HttpServerClient::push_blocks_streamed(std::shared_ptr<core::BodySource> body) {
  PushReply reply =
      push_reply_of(core::api_call_streamed(cfg_, PUSH_BLOCKS, std::move(body), core::FRAMES_TYPE));
  // Streamed block pushes note a 404 just as push_blocks() does, so either path stops further
  // block requests to that server.
  note_lost_blocks(cfg_, reply.result);
  return reply;
}

std::int64_t HttpServerClient::largest_file() {
  // takes_blocks() locks and unlocks on its own and may call info(), which also fills
  // block_file_limits. It must therefore run before the guard below. The std::max later keeps a
  // small stated limit from lowering the cap that whole files already have.
  if (!takes_blocks()) return core::WHOLE_FILE_MAX_SIZE;
  std::lock_guard guard(servers_lock);
  const auto it = block_file_limits.find(cfg_.server_url());
  return it == block_file_limits.end() ? core::WHOLE_FILE_MAX_SIZE
                                       : std::max(it->second, core::WHOLE_FILE_MAX_SIZE);
}

core::ApiResult HttpServerClient::fetch_ranges(const CategoryHead& head,
                                               const ServerVersion& version,
                                               const std::vector<ByteRange>& ranges,
                                               core::FrameReader& reader) {
  std::string body = version_text(head, version) +
                     ", \"ranges\": " + pairs_text(ranges, &ByteRange::offset, &ByteRange::length) +
                     "}";
  return core::api_call_framed(cfg_, FETCH_RANGES, std::move(body), reader);
}

TombstonesReply HttpServerClient::tombstones(const std::string& project,
                                             const std::string& category,
                                             const std::vector<std::string>& paths) {
  // Made an array explicitly: with no paths the body then says [] rather than null, which a
  // default Json would give.
  core::Json asked = core::Json::array();
  for (const std::string& path : paths) asked.push_back(path);
  const core::Json body{{"project", project}, {"category", category}, {"paths", asked}};
  return tombstones_reply_of(core::api_call_text(cfg_, TOMBSTONES, core::json_compact_ascii(body)));
}

DeletionReply HttpServerClient::delete_files(const CategoryHead& head,
                                             const std::vector<GonePath>& gone) {
  core::Json files = core::Json::array();
  for (const GonePath& g : gone) {
    core::Json entry{{"path", g.path}, {"md5", g.md5}};
    // The member is added only for folders, so an ordinary file's entry holds just its path and
    // the digest of the copy to be deleted.
    if (g.folder) entry["folder"] = true;
    files.push_back(std::move(entry));
  }
  const core::Json body{{"project", head.project},
                        {"pc_name", head.pc_name},
                        {"category", head.category},
                        {"files", files}};
  return deletion_reply_of(core::api_call_text(cfg_, FILES_DELETE, core::json_compact_ascii(body)));
}

core::ApiResult HttpServerClient::options(const std::string& project,
                                          const std::optional<std::pair<std::string, bool>>& set) {
  core::Json body{{"project", project}};
  // One name and flag form a nested object, as in {"project": "p", "set": {"x": true}}. Without
  // `set` the body names the project alone and asks for no change.
  if (set) body["set"] = core::Json{{set->first, set->second}};
  return core::api_call_text(cfg_, OPTIONS, core::json_compact_ascii(body));
}

core::ApiResult HttpServerClient::wait(
    const std::vector<std::pair<std::string, std::int64_t>>& projects, std::int64_t wait_seconds,
    int retries, int timeout_seconds) {
  // Starts as an object so that no projects gives {} rather than null. A name that occurs twice
  // keeps its last counter.
  core::Json counters = core::Json::object();
  for (const auto& [name, value] : projects) counters[name] = value;
  // Two different times are in play: wait_seconds tells the server how long it may hold the
  // request, while timeout_seconds limits the call on this side. The second should be the longer,
  // or the call gives up before a quiet server replies.
  const core::Json body = {{"projects", counters}, {"timeout", wait_seconds}};
  return core::api_call_text(cfg_, WAIT, core::json_compact_ascii(body), retries, timeout_seconds);
}

core::ApiResult HttpServerClient::history_versions(const std::string& project,
                                                   const std::string& category,
                                                   const std::string& path) {
  const core::Json body{{"project", project}, {"category", category}, {"path", path}};
  return core::api_call_text(cfg_, HISTORY_VERSIONS, core::json_compact_ascii(body));
}

core::ApiResult HttpServerClient::history_files(const std::string& project, bool deleted_only) {
  const core::Json body{{"project", project}, {"deleted", deleted_only}};
  return core::api_call_text(cfg_, HISTORY_FILES, core::json_compact_ascii(body));
}

core::ApiResult HttpServerClient::history_fetch(const std::string& project,
                                                std::int64_t version_id) {
  // The version is found by its id within the project, so no category or path is sent.
  const core::Json body{{"project", project}, {"id", version_id}};
  return core::api_call_text(cfg_, HISTORY_FETCH, core::json_compact_ascii(body));
}

void forget_block_servers() {
  // Once the maps are empty, the next takes_blocks() or frames_batch_files() asks /info again for
  // each address, so a changed server is noticed. The lock makes this possible while other threads
  // use their clients.
  std::lock_guard guard(servers_lock);
  servers_taking_blocks.clear();
  servers_frames_batch.clear();
}

}  // namespace tavorin::sync
