// Push in batches with bodies written as files are read, the placing of a server file with
// its conflict rule, and the classic paged pull.
#include "sync/transfer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "core/error_reason.h"
#include "core/log.h"
#include "core/long_path.h"
#include "core/printable_text.h"
#include "core/private_files.h"
#include "sync/block_transfer.h"
#include "sync/exclusion.h"
#include "sync/folder_entries.h"
#include "sync/held_names.h"
#include "sync/left_out.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/remote_path.h"
#include "sync/scan.h"
#include "sync/scan_record.h"
#include "sync/server_client.h"
#include "sync/set_aside.h"
#include "sync/transfer_error.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

constexpr const char* LINK_KEPT = "a link stands there, which a pull never replaces with a file";

// A multiple of 3, so that the Base64 of the pieces joins into the Base64 of the whole.
constexpr std::size_t READ_PIECE = 3 * 65536;

std::int64_t base64_size(std::int64_t raw) {
  return (raw + 2) / 3 * 4;
}

// A reply without `ok` is the server's refusal of the batch, in its words when it gave any.
core::ApiResult refusal_in(const PushReply& reply) {
  core::ApiResult refusal;
  refusal.failure = core::ApiFailure::refused;
  refusal.status = reply.result.status;
  refusal.reason = reply.error;
  refusal.error = "push reply without ok";
  if (!refusal.reason.empty()) refusal.error += ": " + refusal.reason;
  return refusal;
}

// What went into a body for one file: the digest of the whole file as read, and the bytes sent.
struct Sent {
  std::string digest;
  std::int64_t bytes = 0;
  // No program changed the file while it was read: its size, time and identity were the same
  // before and after, and the bytes read were as many as it held.
  bool one_version = false;
  std::int64_t mtime_ns = 0;  // the file's time as it was read
};

// What went in one push batch, files [first, end) of the queue: for each, what was read (no
// value for a file left out of the body) and whether it went as an append.
struct SentBatch {
  SentBatch(std::size_t first_file, std::size_t end_file)
      : first(first_file), end(end_file), sent(end - first), as_append(end - first, false) {}
  std::size_t first, end;
  std::vector<std::optional<Sent>> sent;
  std::vector<bool> as_append;
  std::int64_t bytes = 0;   // content bytes in the body
  std::size_t in_body = 0;  // files in the body
};

// A push batch in frames read from the disk as it goes: the records, written ahead, and between
// them each file's bytes (whole, or an append's tail), read again at every attempt, so that the
// batch costs a piece of memory whatever its files hold. A file shorter than when it was decided
// on ends the attempt; one rewritten meanwhile the server refuses for the digest its record
// states.
class BatchBody final : public core::BodySource {
 public:
  void add_text(std::string text) {
    size_ += static_cast<std::int64_t>(text.size());
    parts_.push_back({std::move(text), {}, 0, 0});
  }
  void add_file(fs::path file, std::int64_t offset, std::int64_t length) {
    if (length == 0) return;
    size_ += length;
    parts_.push_back({{}, std::move(file), offset, length});
  }

  std::int64_t size() const override { return size_; }

  void rewind() override {
    in_.close();
    in_.clear();
    part_ = 0;
    at_ = 0;
  }

  std::size_t read(char* out, std::size_t n) override {
    std::size_t given = 0;
    while (given < n && part_ < parts_.size()) {
      const Part& p = parts_[part_];
      const std::int64_t length =
          p.file.empty() ? static_cast<std::int64_t>(p.text.size()) : p.length;
      const std::int64_t k = std::min(static_cast<std::int64_t>(n - given), length - at_);
      if (p.file.empty()) {
        std::copy_n(p.text.data() + at_, k, out + given);
      } else {
        if (at_ == 0) {
          in_.close();
          in_.clear();
          in_.open(p.file, std::ios::binary);
          in_.seekg(p.offset);
        }
        in_.read(out + given, static_cast<std::streamsize>(k));
        if (!in_ || in_.gcount() != static_cast<std::streamsize>(k))
          throw std::runtime_error("Cannot read " + utf8_text(p.file) +
                                   ": shorter than when it was decided on");
      }
      given += static_cast<std::size_t>(k);
      at_ += k;
      if (at_ == length) {
        ++part_;
        at_ = 0;
      }
    }
    return given;
  }

 private:
  struct Part {
    std::string text;  // when `file` is empty
    fs::path file;
    std::int64_t offset;
    std::int64_t length;
  };
  std::vector<Part> parts_;
  std::int64_t size_ = 0;
  std::size_t part_ = 0;
  std::int64_t at_ = 0;  // within the part under way
  std::ifstream in_;
};

// Whether the file begins with the listed copy's bytes (its digest over as many).
bool begins_with_copy(const fs::path& file, const ListedCopy& copy) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  core::Md5 prefix;
  std::string piece(READ_PIECE, '\0');
  for (std::int64_t left = copy.size; left > 0;) {
    in.read(piece.data(), static_cast<std::streamsize>(
                              std::min<std::int64_t>(left, static_cast<std::int64_t>(READ_PIECE))));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return false;
    prefix.update(piece.data(), got);
    left -= static_cast<std::int64_t>(got);
  }
  return prefix.hex_digest() == copy.md5;
}

bool same_version(const FileStamp& before, const FileStamp& after, std::int64_t read) {
  return before.ok && after.ok && before.size == after.size && before.mtime_ns == after.mtime_ns &&
         before.file_id == after.file_id && read == after.size;
}

// Reads the rest of `in` into `out`, as Base64 or with `raw` as it is, feeding `md5` with it.
std::int64_t append_content_rest(std::ifstream& in, const fs::path& file, core::Md5& md5,
                                 std::string& out, bool raw) {
  std::string piece(READ_PIECE, '\0');
  std::int64_t bytes = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    md5.update(piece.data(), got);
    if (raw) {
      out.append(piece.data(), got);
    } else {
      out += core::base64_encode(std::string_view(piece.data(), got));
    }
    bytes += static_cast<std::int64_t>(got);
  }
  if (in.bad() || !in.eof()) throw std::runtime_error("Cannot read " + utf8_text(file));
  return bytes;
}

// Appends the file's content to `out`, as Base64 or with `raw` as it is.
Sent append_content_of(const fs::path& file, std::string& out, bool raw) {
  const FileStamp before = file_stamp(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + utf8_text(file));
  core::Md5 md5;
  Sent sent;
  sent.bytes = append_content_rest(in, file, md5, out, raw);
  sent.digest = md5.hex_digest();
  sent.one_version = same_version(before, file_stamp(file), sent.bytes);
  sent.mtime_ns = before.mtime_ns;
  return sent;
}

// Writes into `body` an append entry of `file` (its base, the tail and the new digest) when
// the file still begins with `base`; no value, `body` untouched, when it does not. The prefix is
// digested as it is read now, not as the scan saw it, so a file rewritten since goes whole.
std::optional<Sent> append_tail_of(const fs::path& full, const PushFile& file,
                                   const ListedCopy& base, PushBody& body,
                                   std::int64_t tail_bytes) {
  const FileStamp before = file_stamp(full);
  std::ifstream in(full, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + utf8_text(full));
  core::Md5 whole, prefix;
  std::string piece(READ_PIECE, '\0');
  std::int64_t left = base.size;
  while (left > 0) {
    in.read(piece.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, READ_PIECE)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return std::nullopt;  // shorter than the base now
    whole.update(piece.data(), got);
    prefix.update(piece.data(), got);
    left -= static_cast<std::int64_t>(got);
  }
  if (prefix.hex_digest() != base.md5) return std::nullopt;
  const std::size_t rollback = body.size();
  body.open_append(file, base.size, base.md5, before.mtime_ns, tail_bytes);
  Sent sent;
  sent.bytes = append_content_rest(in, full, whole, body.content(), body.frames());
  if (sent.bytes == 0 || (body.frames() && sent.bytes != tail_bytes)) {
    // No longer longer than the base: the file is exactly the base, sent whole. (In frames, a
    // tail of another length than the record says is a file that changed: sent whole, or
    // left for the next sync by the caller's checks.)
    body.cut(rollback);
    return std::nullopt;
  }
  sent.digest = whole.hex_digest();
  sent.one_version = same_version(before, file_stamp(full), base.size + sent.bytes);
  sent.mtime_ns = before.mtime_ns;
  body.close_append(sent.digest, sent.mtime_ns);
  return sent;
}

void remove_temp_files_in(const fs::path& dir, const std::string& rel_dir, bool descend,
                          const IgnoreRules& rules) {
  std::vector<std::pair<fs::path, std::string>> subdirs;
  for (const FolderEntry& entry : folder_entries(dir)) {
    const fs::path& p = entry.path;
    const std::string name = utf8_text(p.filename());
    std::error_code ec;
    // A link among them is one a killed pull was making.
    if ((entry.regular || entry.link) && core::is_temp_file_name(name)) {
      fs::remove(core::os_path(p), ec);
    } else if (descend && entry.directory && !is_excluded_dir(rel_dir + name, rules)) {
      subdirs.emplace_back(p, rel_dir + name + "/");
    }
  }
  for (const auto& [sub, rel] : subdirs) remove_temp_files_in(sub, rel, true, rules);
}

// A path the project excludes, whatever a /pull reply holds for it, is left alone: named once.
bool excluded_here(const std::string& path, const fs::path& dest, const IgnoreRules& rules) {
  if (!is_excluded(path, rules)) return false;
  name_left_out("path \"" + core::printable_text(path) +
                    "\" is sent by the server and excluded here; it is left alone",
                dest);
  return true;
}

// The next page's offset: `has_more` and `next_offset` set, the offset a whole number.
std::optional<std::int64_t> next_offset_of(const core::Json& reply) {
  if (!core::counts_as_set(reply, "has_more") || !core::counts_as_set(reply, "next_offset"))
    return {};
  const core::Json& next = reply["next_offset"];
  if (next.is_number_integer()) {
    if (next.is_number_unsigned() &&
        next.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return {};
    }
    return next.get<std::int64_t>();
  }
  return {};
}

fs::path resume_file(const core::Config& cfg) {
  return cfg.files().dir / "pull-offsets.json";
}

// Where a classic pull that reached the page limit stopped, per hash-state key.
core::Json load_resume_offsets(const core::Config& cfg) {
  std::error_code ec;
  if (!fs::exists(resume_file(cfg), ec)) return core::Json::object();
  try {
    core::Json offsets = core::parse_json(core::read_file(resume_file(cfg)));
    if (offsets.is_object()) return offsets;
  } catch (const std::exception&) {
    // unreadable: start again from the first page
  }
  return core::Json::object();
}

void save_resume_offset(const core::Config& cfg, const std::string& key, std::int64_t offset) {
  core::Json offsets = load_resume_offsets(cfg);
  if (offset == 0 && !offsets.contains(key)) return;
  if (offset == 0) {
    offsets.erase(key);
  } else {
    offsets[key] = offset;
  }
  core::write_file_atomically(resume_file(cfg), core::json_compact_ascii(offsets),
                              core::FileAccess::owner_only);
}

}  // namespace

std::string hash_state_key(const std::string& project_name, const std::string& category) {
  return project_name + ":" + category;
}

std::string folder_record_key(const std::string& project_name, const std::string& category) {
  return project_name + ":" + category + ":folders";
}

namespace {

// Names on /push/copy the files of `files` whose content the server holds; returns those that
// must go with their content.
std::vector<const FileEntry*> push_copies(ServerClient& server, HashRecorder& rec,
                                          const CategoryHead& head,
                                          const std::vector<const FileEntry*>& files,
                                          const ListedCopies& listed,
                                          const std::unordered_set<std::string>& held,
                                          PushOutcome& outcome) {
  std::vector<const FileEntry*> whole;
  std::vector<const FileEntry*> copies;
  for (const FileEntry* f : files) {
    // A link goes with its target; an empty file costs nothing to send.
    const bool named = f->size > 0 && f->link.empty() && held.contains(f->hash);
    // Only a file still as the scan found it is vouched for by the scan's digest.
    const FileStamp now = named ? file_stamp(f->full) : FileStamp{};
    if (named && now.ok && now.size == f->size && now.mtime_ns == f->mtime_ns) {
      copies.push_back(f);
    } else {
      whole.push_back(f);
    }
  }
  const std::string& project_name = head.project;
  const std::string& category = head.category;
  const std::string key = hash_state_key(project_name, category);
  for (std::size_t first = 0; first < copies.size(); first += COPY_BATCH_FILES) {
    const std::size_t end = std::min(copies.size(), first + COPY_BATCH_FILES);
    std::vector<CopyPath> named;
    for (std::size_t i = first; i < end; ++i) {
      const FileEntry& f = *copies[i];
      CopyPath copy{f.path, f.executable, f.hash, std::nullopt};
      if (const auto it = listed.find(f.path); it != listed.end()) copy.expect = it->second.md5;
      named.push_back(std::move(copy));
    }
    const PushReply r = server.push_copy(head, named);
    if (r.result.not_found()) {
      // A server without copies: every file goes with its content.
      whole.insert(whole.end(), copies.begin() + static_cast<std::ptrdiff_t>(first), copies.end());
      return whole;
    }
    if (!r.result && r.result.failure != core::ApiFailure::refused) throw TransferError(r.result);
    if (!r.ok) {
      // Refused whole: these files go with their content, which is checked as it always was.
      whole.insert(whole.end(), copies.begin() + static_cast<std::ptrdiff_t>(first),
                   copies.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    std::unordered_map<std::string, std::string> refused;
    for (const RefusedFile& item : r.refused)
      if (item.named) refused.emplace(item.path, item.reason);
    std::int64_t accepted = 0;
    for (std::size_t i = first; i < end; ++i) {
      const FileEntry* f = copies[i];
      const auto it = refused.find(f->path);
      if (it == refused.end()) {
        rec.record(key, f->path, f->hash);
        ++accepted;
      } else if (it->second == "base") {
        ++outcome.changed_there;
        core::log::warning("Push " + project_name + " " + category + " " + f->path +
                           ": changed on the server meanwhile; the next sync keeps both versions");
      } else {
        // Content the server no longer holds, or a copy it could not take: sent whole, where
        // the usual checks apply.
        whole.push_back(f);
      }
    }
    rec.commit();
    transfer_progress().files_sent += accepted;
    outcome.saved += r.saved;
    core::log::info("Push " + project_name + " " + category + ": " + std::to_string(accepted) +
                    " files named by content the server holds, none of it sent");
  }
  return whole;
}

}  // namespace

namespace {

// Writes the batch queue[first, end) as a streamed body: each file's record and where its bytes
// are, read only when the body goes. A file is decided on as it is now: one no longer as the scan
// found it (another size) is left out (`moved_on`); one that still begins with its listed copy
// goes as an append.
// Its record states the digest the scan found, which the server checks the bytes against.
template <typename BaseOf>
void write_streamed_batch(const std::vector<const FileEntry*>& queue, std::size_t first,
                          std::size_t end, const BaseOf& base_of, const ListedCopies& listed,
                          PushBody& body, BatchBody& stream, std::vector<std::optional<Sent>>& sent,
                          std::vector<bool>& sent_as_append,
                          std::vector<std::string_view>& moved_on,
                          const std::unordered_set<std::string_view>& changed) {
  for (std::size_t i = first; i < end; ++i) {
    const FileEntry& f = *queue[i];
    if (changed.contains(f.path)) {
      moved_on.push_back(f.path);
      continue;
    }
    const FileStamp now = file_stamp(f.full);
    // Of another size or time than the scan found (when it says), it is not what the scan's
    // digest vouches for; with the same, the server's check of that digest tells.
    if (!now.ok || now.size != f.size || (f.mtime_ns != 0 && now.mtime_ns != f.mtime_ns) ||
        f.hash.empty()) {
      moved_on.push_back(f.path);
      continue;
    }
    const PushFile file{f.path, f.executable, f.link};
    Sent s{f.hash, f.size, true, now.mtime_ns};
    const ListedCopy* base = base_of(f);
    if (base && begins_with_copy(f.full, *base)) {
      body.open_append(file, base->size, base->md5, now.mtime_ns, f.size - base->size);
      body.close_append(f.hash, now.mtime_ns);
      stream.add_text(body.take_written());
      stream.add_file(f.full, base->size, f.size - base->size);
      s.bytes = f.size - base->size;
      sent_as_append[i - first] = true;
    } else {
      const auto it = listed.find(f.path);
      body.open_whole(file, it != listed.end() ? &it->second.md5 : nullptr, now.mtime_ns, f.size,
                      f.hash);
      stream.add_text(body.take_written());
      stream.add_file(f.full, 0, f.size);
    }
    sent[i - first] = std::move(s);
  }
}

}  // namespace

// The server's answer to a batch applied: each file it stored recorded at the digest sent; one
// changed there meanwhile counted, for the next sync keeps both versions; an append it could not
// place queued again to go whole; one refused alone counted and named. A batch refused whole
// counts all its files, and a server that is gone or refuses the key ends the push.
static void apply_push_reply(const PushReply& r, const SentBatch& batch,
                             std::vector<const FileEntry*>& queue,
                             std::unordered_set<std::string_view>& whole_only, HashRecorder& rec,
                             const std::string& key, const CategoryHead& head,
                             PushOutcome& outcome) {
  if (r.ok) {
    // Path -> the server's reason ("base": its copy moved on from the base) and its words.
    std::unordered_map<std::string, std::pair<std::string, std::string>> refused;
    for (const RefusedFile& item : r.refused)
      if (item.named) refused.emplace(item.path, std::pair{item.reason, item.detail});
    std::int64_t accepted = 0;
    for (std::size_t i = batch.first; i < batch.end; ++i) {
      const FileEntry* f = queue[i];
      if (!batch.sent[i - batch.first]) continue;
      const auto it = refused.find(f->path);
      if (it == refused.end()) {
        rec.record(key, f->path, batch.sent[i - batch.first]->digest);
        ++accepted;
      } else if (it->second.first == "base") {
        // Sending it whole would replace another PC's version; the next sync's listing
        // shows both changed, and both are kept.
        ++outcome.changed_there;
        core::log::warning("Push " + head.project + " " + head.category + " " + f->path +
                           ": changed on the server meanwhile; the next sync keeps both versions");
      } else if (batch.as_append[i - batch.first] && it->second.first == "digest") {
        whole_only.insert(f->path);
        queue.push_back(f);
      } else {
        // Refused alone (a file where the project holds a folder of that name, or the other
        // way round): the rest of the batch is stored, this file waits and is named.
        ++outcome.refused;
        const std::string& detail = it->second.second;
        core::log::warning(
            "Push " + head.project + " " + head.category + " " + core::printable_text(f->path) +
            ": refused by the server (" +
            core::printable_text(it->second.first.empty() ? "no reason" : it->second.first) +
            (detail.empty() ? "" : ": " + core::printable_text(detail)) + ")");
      }
    }
    rec.commit();
    transfer_progress().files_sent += accepted;
    transfer_progress().bytes_sent += batch.bytes;
    outcome.saved += r.saved;
  } else {
    // Every later batch would meet a server that is gone or refuses the key.
    if (!r.result && r.result.failure != core::ApiFailure::refused) throw TransferError(r.result);
    const auto refused = static_cast<std::int64_t>(batch.in_body);
    outcome.refused += refused;
    outcome.refusal = outcome.refusal ? outcome.refusal->with_more_refused(refused)
                                      : TransferError(r.result ? refusal_in(r) : r.result, refused);
  }
}

PushOutcome push_entries(ServerClient& server, const core::Config& cfg, HashRecorder& rec,
                         const std::string& project_name, const std::string& category,
                         const std::vector<const FileEntry*>& files, const ListedCopies& listed,
                         const std::unordered_set<std::string>& held) {
  PushOutcome outcome;
  const std::string key = hash_state_key(project_name, category);
  const CategoryHead head{project_name, cfg.pc_name(), category};
  // The base a file may be appended to; none once the server has shown it has no appends.
  bool server_appends = !listed.empty();
  std::unordered_set<std::string_view> whole_only;
  auto base_of = [&](const FileEntry& f) -> const ListedCopy* {
    if (!server_appends || whole_only.contains(f.path)) return nullptr;
    const auto it = listed.find(f.path);
    // An empty base saves nothing; a file that is not longer cannot be an append.
    if (it == listed.end() || it->second.size <= 0 || it->second.size >= f.size) return nullptr;
    // A link goes with its target, which an append does not carry.
    if (!f.link.empty()) return nullptr;
    return &it->second;
  };
  std::vector<const FileEntry*> queue =
      held.empty() ? files : push_copies(server, rec, head, files, listed, held, outcome);
  // A file larger than the whole-file requests carry goes in pieces, read as it goes.
  queue = push_large_files(server, rec, head, queue, listed, outcome);
  // A large file changed in its middle sends only what the server's copy lacks.
  if (!listed.empty()) {
    queue = push_changed_blocks(server, rec, head, queue, listed, outcome);
  }
  // The larger batch of a push in frames, asked only when there are more files than a classic
  // batch holds.
  std::optional<std::size_t> frames_batch;
  // A batch in frames goes read from the disk as it is sent, where the client can stream; a
  // batch the server refuses while one of its files changed goes again without it, once.
  bool retried = false;
  std::unordered_set<std::string_view> changed_while_sent;
  std::size_t first = 0;
  while (first < queue.size()) {
    const bool frames = server.takes_frames();
    if (frames && !frames_batch) {
      frames_batch =
          queue.size() - first > PUSH_BATCH_FILES
              ? std::clamp(server.frames_batch_files(), PUSH_BATCH_FILES, PUSH_FRAMES_BATCH_FILES)
              : PUSH_BATCH_FILES;
    }
    const std::size_t batch_files = frames ? *frames_batch : PUSH_BATCH_FILES;
    // The batch is chosen by the scan's sizes, so its body can be sized before it is written.
    std::size_t end = first;
    std::int64_t raw = 0;
    std::size_t reserve = 0;
    while (end < queue.size()) {
      const ListedCopy* base = base_of(*queue[end]);
      const std::int64_t sent = queue[end]->size - (base ? base->size : 0);
      raw += sent;
      reserve += static_cast<std::size_t>(base64_size(sent)) + queue[end]->path.size() * 12 + 160;
      ++end;
      if (end - first >= batch_files || raw >= PUSH_BATCH_BYTES) break;
    }
    // Raw content in frames where the server said it takes them, Base64 in JSON otherwise.
    const bool streamed = frames && server.streams_bodies();
    PushBody body(head, frames, streamed ? 0 : reserve);
    std::shared_ptr<BatchBody> stream;
    SentBatch batch{first, end};
    std::vector<std::string_view> moved_on;
    bool any_append = false;
    if (streamed) {
      stream = std::make_shared<BatchBody>();
      write_streamed_batch(queue, first, end, base_of, listed, body, *stream, batch.sent,
                           batch.as_append, moved_on, changed_while_sent);
      for (std::size_t i = first; i < end; ++i) {
        if (!batch.sent[i - first]) continue;
        any_append = any_append || batch.as_append[i - first];
        batch.bytes += batch.sent[i - first]->bytes;
        ++batch.in_body;
      }
      stream->add_text(std::move(body).finish());
    }
    for (std::size_t i = first; i < end && !streamed; ++i) {
      const FileEntry& f = *queue[i];
      const std::size_t rollback = body.size();
      body.separate(batch.in_body > 0);
      const PushFile file{f.path, f.executable, f.link};
      std::optional<Sent> read;
      if (const ListedCopy* base = base_of(f)) {
        read = append_tail_of(f.full, file, *base, body, f.size - base->size);
        if (read) batch.as_append[i - first] = true;
      }
      if (!read) {
        const auto it = listed.find(f.path);
        const std::string* expect = it != listed.end() ? &it->second.md5 : nullptr;
        if (body.frames()) {
          // The record comes before the bytes: its time is taken first, and the read below
          // must find the same. It states the digest decided on, which the bytes sent have
          // (else they are not sent), so that the server stores nothing that changed on the way.
          const std::int64_t mtime_ns = file_stamp(f.full).mtime_ns;
          body.open_whole(file, expect, mtime_ns, f.size, f.hash);
          read = append_content_of(f.full, body.content(), true);
          // Another length or time than the record says: the file changed, and is not sent.
          if (read->bytes != f.size || read->mtime_ns != mtime_ns) read->one_version = false;
        } else {
          body.open_whole(file, expect, 0, f.size);
          read = append_content_of(f.full, body.content(), false);
          body.close_whole(read->mtime_ns);
        }
      }
      if (!read->one_version || read->digest != f.hash) {
        // Rewritten since it was decided on, or while it was read: what was read may be no
        // version that ever stood on the disk, and is not sent.
        body.cut(rollback);
        batch.as_append[i - first] = false;
        moved_on.push_back(f.path);
        continue;
      }
      any_append = any_append || batch.as_append[i - first];
      batch.bytes += read->bytes;
      batch.sent[i - first] = std::move(read);
      ++batch.in_body;
    }
    auto count_moved_on = [&] {
      for (std::string_view path : moved_on) {
        core::log::warning("Push " + project_name + " " + category + " " + std::string(path) +
                           ": changed while it was being read; it goes with the next sync");
      }
      outcome.moved_on += static_cast<std::int64_t>(moved_on.size());
    };
    if (batch.in_body == 0) {
      count_moved_on();
      first = end;
      continue;
    }
    const PushReply r = streamed ? server.push_streamed(stream, any_append)
                                 : server.push(std::move(body), any_append);
    stream.reset();
    if (streamed && !r.ok && r.result.failure == core::ApiFailure::refused && !retried) {
      // Refused whole (a record's digest that its bytes did not have): a file rewritten since
      // it was decided on is left out of the same batch sent again.
      bool changed = false;
      for (std::size_t i = first; i < end; ++i) {
        const FileStamp now = file_stamp(queue[i]->full);
        if (batch.sent[i - first] && (!now.ok || now.size != queue[i]->size ||
                                      now.mtime_ns != batch.sent[i - first]->mtime_ns)) {
          changed = true;
          changed_while_sent.insert(queue[i]->path);
        }
      }
      if (changed) {
        retried = true;
        continue;
      }
    }
    retried = false;
    if (any_append && r.result.not_found()) {
      // A server without appends: the same batch again, every file whole.
      core::log::info("Push " + project_name + " " + category +
                      ": the server takes no appends, files go whole");
      server_appends = false;
      continue;
    }
    count_moved_on();
    apply_push_reply(r, batch, queue, whole_only, rec, key, head, outcome);
    first = end;
  }
  return outcome;
}

PushOutcome push_entries(const core::Config& cfg, HashRecorder& rec,
                         const std::string& project_name, const std::string& category,
                         const std::vector<const FileEntry*>& files, const ListedCopies& listed,
                         const std::unordered_set<std::string>& held) {
  HttpServerClient server(cfg);
  return push_entries(server, cfg, rec, project_name, category, files, listed, held);
}

std::int64_t push_folders(ServerClient& server, const core::Config& cfg,
                          const std::string& project_name, const std::string& category,
                          const std::vector<std::string>& folders,
                          std::vector<std::string>* taken) {
  std::int64_t not_taken = 0;
  const CategoryHead head{project_name, cfg.pc_name(), category};
  for (std::size_t first = 0; first < folders.size(); first += PUSH_BATCH_FILES) {
    const std::size_t end = std::min(folders.size(), first + PUSH_BATCH_FILES);
    const std::vector<std::string> batch(folders.begin() + static_cast<std::ptrdiff_t>(first),
                                         folders.begin() + static_cast<std::ptrdiff_t>(end));
    const PushReply r = server.push_folders(head, batch);
    if (!r.result && r.result.failure != core::ApiFailure::refused) throw TransferError(r.result);
    if (!r.ok) {
      not_taken += static_cast<std::int64_t>(end - first);
      core::log::warning("Push " + project_name + " " + category + ": " +
                         std::to_string(end - first) +
                         " empty folders not accepted by the server; the next sync sends them "
                         "again");
      continue;
    }
    std::unordered_set<std::string> refused_paths;
    for (const RefusedFile& item : r.refused) {
      ++not_taken;
      const std::string path = item.named ? item.path : std::string("?");
      core::log::warning("Push " + project_name + " " + category + " folder " +
                         core::printable_text(path) + ": refused by the server");
      refused_paths.insert(path);
    }
    if (!taken) continue;
    for (const std::string& folder : batch) {
      if (!refused_paths.contains(folder)) taken->push_back(folder);
    }
  }
  return not_taken;
}

std::int64_t make_listed_folders(const fs::path& folder, const std::vector<std::string>& listed,
                                 bool session_data, const IgnoreRules& rules,
                                 const NameRules& names) {
  std::int64_t not_made = 0;
  for (const std::string& path : listed) {
    // Left out as a folder here, or one this PC cannot name: the server and the other PCs keep it.
    if (is_excluded_dir(path, rules)) continue;
    if (const auto why = unholdable_here(path, names)) {
      name_left_out(held_name_line(path, *why), folder);
      continue;
    }
    const fs::path target = target_of(folder, path);
    if (core::path_exists(target) || is_link(target)) continue;
    try {
      if (session_data) {
        core::create_private_folders(target);
      } else {
        core::create_folders(target);
      }
    } catch (const std::exception& e) {
      ++not_made;
      core::log::error("Pull folder error " + core::printable_text(path) + ": " + e.what());
    }
  }
  return not_made;
}

core::FileAccess written_access(bool session_data, bool executable) {
  if (session_data) return core::FileAccess::owner_only;
  return executable ? core::FileAccess::executable : core::FileAccess::as_before;
}

Placement replace_local_file(const fs::path& folder, const std::string& path,
                             const fs::path& target, const fs::path& temp,
                             const LocalVersion& decided, const ConflictNaming& naming,
                             bool session_data) {
  Placement placed;
  const MovedAside aside = move_aside(folder, path, naming, session_data);
  if (!rename_no_replace(temp, target)) {
    // A program made the file again between the two renames: what it wrote keeps the name and
    // the server's version waits for the next sync, which decides on both.
    std::error_code ignored;
    fs::remove(core::os_path(temp), ignored);
    placed.how = Placed::rewritten_meanwhile;
    placed.kept = keep_moved_aside(folder, path, aside, naming, session_data);
    core::log::warning("Pull " + path + ": written here while it was being replaced; kept as " +
                       placed.kept->path + ", the server's version follows with the next sync");
    return placed;
  }
  placed.how = Placed::written;
  if (decided.replaceable) {
    const FileStamp moved = file_stamp(aside.full);
    std::string digest;
    try {
      digest = file_hash(aside.full);
    } catch (const std::exception&) {
      // Unreadable now: kept below, unchecked.
    }
    if (moved.ok && moved.size == decided.size && digest == decided.digest &&
        remove_if_unused(aside.full, moved)) {
      return placed;
    }
    core::log::warning("Pull " + path +
                       ": written here while it was being replaced, or still open in a "
                       "program; this PC's version is kept");
  }
  placed.how = Placed::kept_both;
  placed.kept = keep_moved_aside(folder, path, aside, naming, session_data);
  core::log::warning("Conflict " + path + ": this PC's version kept as " + placed.kept->path);
  return placed;
}

namespace {

// A new version beside the target, with the time it had on the PC that pushed it when the
// server gave one (else the time of the write), and its stamp as written.
fs::path write_new_version(const fs::path& target, const core::ContentPieces& content,
                           core::FileAccess access, std::optional<std::int64_t> mtime_ns,
                           FileStamp& written) {
  const core::WrittenBeside beside =
      core::write_beside_unflushed(target, content, access, mtime_ns);
  if (!beside.time_set) {
    core::log::warning("Cannot set the modification time of " + utf8_text(target));
  }
  written.ok = beside.stamped;
  written.size = beside.size;
  written.mtime_ns = beside.mtime_ns;
  written.file_id = beside.file_id;
  written.executable = beside.executable;
  return beside.temp;
}

// The stamp the server's version had before it took the name (a rename keeps it), for the scan
// record. Not the target's after the rename: a program that writes to the file meanwhile would
// leave its lines under the server's digest, and no scan would read them.
Placement& with_stamp(Placement& placed, const FileStamp& written) {
  if (placed.how == Placed::written || placed.how == Placed::kept_both) placed.stamp = written;
  return placed;
}

void make_parent_folders(const fs::path& target, bool session_data) {
  if (session_data) {
    core::create_private_folders(target.parent_path());
  } else {
    core::create_folders(target.parent_path());
  }
}

}  // namespace

Placement place_server_file(const fs::path& folder, const std::string& path,
                            const std::string& content, const std::string& remote,
                            HashRecorder& rec, const std::string& key, const ConflictNaming& naming,
                            bool session_data, bool executable,
                            std::optional<std::int64_t> mtime_ns) {
  return place_server_pieces(
      folder, path, [&content](const core::ContentWriter& write) { write(content); }, remote, rec,
      key, naming, session_data, executable, mtime_ns);
}

Placement place_server_pieces(const fs::path& folder, const std::string& path,
                              const core::ContentPieces& content, const std::string& remote,
                              HashRecorder& rec, const std::string& key,
                              const ConflictNaming& naming, bool session_data, bool executable,
                              std::optional<std::int64_t> mtime_ns) {
  const fs::path target = target_of(folder, path);
  // One look-up tells both whether the target is a link and whether it is there.
  PathKind here = path_kind(target);
  if (here == PathKind::link) throw std::runtime_error(LINK_KEPT);
  if (here == PathKind::absent) make_parent_folders(target, session_data);
  std::optional<fs::path> temp;
  FileStamp written;
  auto drop_temp = [&] {
    std::error_code ignored;
    if (temp) fs::remove(core::os_path(*temp), ignored);
  };
  try {
    for (;;) {
      if (here != PathKind::absent) {
        const FileStamp stamp = file_stamp(target);
        LocalVersion local{file_hash(target), stamp.size};
        if (local.digest == remote) {
          drop_temp();
          rec.record(key, path, remote);
          return {};
        }
        const std::optional<std::string> base = rec.find(key, path);
        if (base && *base == remote) {
          // The server still holds the version last agreed: the change was made only here, and
          // stays for the next push.
          drop_temp();
          return {.how = Placed::changed_here, .kept = {}};
        }
        local.replaceable = base && *base == local.digest;
        if (!temp) {
          temp = write_new_version(target, content, written_access(session_data, executable),
                                   mtime_ns, written);
        }
        Placement placed =
            replace_local_file(folder, path, target, *temp, local, naming, session_data);
        if (placed.how != Placed::rewritten_meanwhile) rec.record(key, path, remote);
        return with_stamp(placed, written);
      }
      if (!temp) {
        temp = write_new_version(target, content, written_access(session_data, executable),
                                 mtime_ns, written);
      }
      if (rename_no_replace(*temp, target)) {
        rec.record(key, path, remote);
        return {.how = Placed::written, .kept = {}, .stamp = written};
      }
      // Made here in the meantime: decided on as it is now.
      here = core::path_exists(target) ? PathKind::present : PathKind::absent;
    }
  } catch (...) {
    drop_temp();
    throw;
  }
}

Placement place_server_tail(const fs::path& folder, const std::string& path, std::int64_t held_size,
                            const std::string& held_md5, const std::string& tail,
                            const std::string& remote, HashRecorder& rec, const std::string& key,
                            const ConflictNaming& naming, bool session_data,
                            core::FileAccess access, std::optional<std::int64_t> mtime_ns) {
  const fs::path target = target_of(folder, path);
  if (is_link(target)) throw std::runtime_error(LINK_KEPT);
  // The file is read and written whole: the replacement is what keeps a kill from leaving a
  // half-appended file, and a local copy costs nothing on the network.
  std::string content = core::read_file(target);
  if (static_cast<std::int64_t>(content.size()) != held_size ||
      core::md5_hex(content) != held_md5) {
    throw std::runtime_error("changed here since the scan; the next sync decides again");
  }
  content += tail;
  if (core::md5_hex(content) != remote) {
    throw std::runtime_error("the appended content does not match the listed digest");
  }
  FileStamp written;
  const fs::path temp = write_new_version(
      target, [&content](const core::ContentWriter& write) { write(content); }, access, mtime_ns,
      written);
  try {
    const LocalVersion held{held_md5, held_size, true};
    Placement placed = replace_local_file(folder, path, target, temp, held, naming, session_data);
    if (placed.how != Placed::rewritten_meanwhile) rec.record(key, path, remote);
    return with_stamp(placed, written);
  } catch (...) {
    std::error_code ignored;
    fs::remove(core::os_path(temp), ignored);
    throw;
  }
}

void remove_stale_temp_files(const fs::path& folder, const IgnoreRules& rules) {
  remove_temp_files_in(folder, "", true, rules);
}

PullOutcome pull_pages(ServerClient& server, core::Config& cfg, HashRecorder& rec,
                       const std::string& project_name, const fs::path& dest_folder,
                       const std::string& category, const ConflictNaming& naming) {
  PullOutcome outcome;
  const std::string key = hash_state_key(project_name, category);
  const std::string pc_name = cfg.pc_name();
  remove_stale_temp_files(dest_folder, naming.project_rules());
  PullDestination destination(dest_folder, rec, key, naming,
                              category == std::string(core::CATEGORY_CLAUDE_DATA));
  const core::Json resume = load_resume_offsets(cfg);
  std::int64_t offset = 0;
  if (auto it = resume.find(key); it != resume.end() && it->is_number_integer()) {
    offset = std::max<std::int64_t>(0, it->get<std::int64_t>());
  }
  const std::int64_t started_at = offset;
  std::optional<std::int64_t> more;
  std::optional<core::ApiResult> lost;  // the page the server did not give
  for (int page = 0; page < PULL_MAX_PAGES; ++page) {
    const core::ApiResult reply = server.pull_page({project_name, pc_name, category, offset});
    if (!reply) {
      lost = reply;
      more.reset();
      break;
    }
    const PullPage got = destination.take_reply(*reply);
    // The page's files reach the disk before their digests are relied on.
    core::flush_writes(dest_folder);
    rec.commit();
    outcome.written += got.written;
    outcome.failed += got.failed;
    more = got.next_offset;
    if (!more) break;
    if (*more <= offset) {
      // The same page again, or an earlier one: the pull would go round in circles.
      lost = core::bad_reply(core::ReplyFault::paging_stuck, 0,
                             "a /pull page of " + project_name + " " + category +
                                 " gives the next offset " + std::to_string(*more) + " after " +
                                 std::to_string(offset));
      more.reset();
      break;
    }
    offset = *more;
  }
  if (more) {
    outcome.complete = false;
    core::log::warning("Pull " + project_name + " " + category + " stopped after " +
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
  note_written_files(cfg, key, destination.written());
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

std::int64_t push_files(core::Config& cfg, const std::string& project_name, const fs::path& folder,
                        const std::string& category) {
  HashRecorder rec(cfg);
  const std::string key = hash_state_key(project_name, category);
  const IgnoreRules rules(folder, false);
  ScanOptions options;
  if (category == core::CATEGORY_PROJECT_FILES) options.rules = &rules;
  const ScanResult scanned = scan_folder(folder, options);
  const auto changed = changed_since_recorded(rec, key, scanned.files);
  if (changed.empty()) return 0;
  PushOutcome pushed;
  try {
    HttpServerClient server(cfg);
    pushed = push_entries(server, cfg, rec, project_name, category, changed);
  } catch (const TransferError&) {
    rec.finish();  // what the server accepted before it stopped answering stays recorded
    throw;
  }
  rec.finish();
  if (pushed.refusal) throw *pushed.refusal;
  return pushed.saved;
}

std::int64_t pull_files(core::Config& cfg, const std::string& project_name,
                        const fs::path& dest_folder, const std::string& category) {
  HashRecorder rec(cfg);
  rec.state().map(hash_state_key(project_name, category));
  rec.touch();
  PullOutcome outcome;
  try {
    const IgnoreRules rules(dest_folder, false);
    ConflictNaming naming = conflict_naming(cfg.pc_name());
    if (category == core::CATEGORY_PROJECT_FILES) naming.rules = &rules;
    HttpServerClient server(cfg);
    outcome = pull_pages(server, cfg, rec, project_name, dest_folder, category, naming);
  } catch (const TransferError&) {
    rec.finish();  // the pages taken stay recorded
    throw;
  }
  rec.finish();
  return outcome.written;
}

PullDestination::PullDestination(fs::path dest_folder, HashRecorder& rec, std::string key,
                                 ConflictNaming naming, bool session_data)
    : dest_(std::move(dest_folder)),
      rec_(rec),
      key_(std::move(key)),
      naming_(std::move(naming)),
      session_data_(session_data) {}

PullPage PullDestination::take_reply(const core::Json& reply) {
  PullPage page;
  if (!core::counts_as_set(reply, "files")) return page;
  const core::Json& files = reply["files"];
  if (!files.is_array()) return page;
  for (const core::Json& entry : files) {
    bool failed = false;
    if (take_entry(entry, failed)) ++page.written;
    if (failed) ++page.failed;
  }
  page.next_offset = next_offset_of(reply);
  return page;
}

bool PullDestination::take_entry(const core::Json& entry, bool& failed) {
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
    if (excluded_here(path, dest_, naming_.project_rules())) return false;
    // Left out here alone, as the listing's sync does; no retry would ever write it.
    if (const auto why = unholdable_here(path, this_pc_name_rules())) {
      name_left_out(held_name_line(path, *why), dest_);
      return false;
    }
    const auto content_it = entry.find("content_b64");
    if (content_it == entry.end() || !content_it->is_string()) {
      throw std::runtime_error("no content_b64");
    }
    const std::optional<std::string> content =
        core::base64_decode_strict(content_it->get_ref<const std::string&>());
    if (!content) throw std::runtime_error("content_b64 is not valid Base64");
    const std::string remote = core::md5_hex(*content);
    transfer_progress().files_pulled += 1;
    transfer_progress().bytes_pulled += static_cast<std::int64_t>(content->size());
    const auto link_it = entry.find("link");
    const bool link = link_it != entry.end() && link_it->is_string() &&
                      !link_it->get_ref<const std::string&>().empty();
    if (link && !can_make_links()) {
      name_left_out("path \"" + core::printable_text(path) +
                        "\" is a link on the server, which this PC does not make",
                    dest_);
      return false;
    }
    if (!link && is_link(target_of(dest_, path))) {
      name_left_out("path \"" + core::printable_text(path) +
                        "\" is a link here and a file on the server; the link is kept",
                    dest_);
      return false;
    }
    Placement placed =
        link ? place_server_link(dest_, path, link_it->get<std::string>(), remote, rec_, key_,
                                 naming_, session_data_)
             : place_server_file(dest_, path, *content, remote, rec_, key_, naming_, session_data_,
                                 core::counts_as_set(entry, "exec"), core::entry_mtime_ns(entry));
    transfer_progress().bytes_placed += static_cast<std::int64_t>(content->size());
    if (placed.stamp.ok) written_.push_back({path, placed.stamp, remote});
    if (placed.kept) kept_.push_back(std::move(*placed.kept));
    if (placed.how == Placed::rewritten_meanwhile) failed = true;
    return placed.how == Placed::written || placed.how == Placed::kept_both;
  } catch (const std::exception& e) {
    core::log::error_once("Pull file error " + core::printable_text(shown) + ": " +
                          core::error_log_text(e));
    failed = true;
    return false;
  }
}

}  // namespace tavorin::sync
