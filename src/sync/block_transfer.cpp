// The client of /blocks and /push/blocks: the recipe of a changed file over the server's copy.
#include "sync/block_transfer.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/api.h"
#include "core/content_chunks.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "sync/path_text.h"
#include "sync/progress.h"
#include "sync/transfer_error.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

constexpr std::size_t BLOCK_READ_PIECE = 1 << 20;

// Chunks by digest: where each first stands (offset, length).
using ChunkMap = std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>>;
// The most one /fetch/ranges may ask for, as the server bounds it.
constexpr std::int64_t RANGES_MAX_BYTES = 16 * 1024 * 1024;

struct Run {
  std::int64_t base_offset;  // -1: bytes of the file here, from `offset`
  std::int64_t offset;       // where the run begins in the file here
  std::int64_t length;
};

// The file here as one read found it: its chunks, and whether it begins with the base.
struct LocalCut {
  std::vector<core::ContentChunk> chunks;
  bool grows_from_base = false;
  FileStamp stamp;
};

// Whether the file begins with the base's bytes (the base's digest over its first bytes).
bool begins_with(std::ifstream& in, const ListedCopy& base, std::string& piece) {
  core::Md5 prefix;
  for (std::int64_t left = base.size; left > 0;) {
    in.read(piece.data(), static_cast<std::streamsize>(std::min<std::int64_t>(
                              left, static_cast<std::int64_t>(piece.size()))));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return false;
    prefix.update(piece.data(), got);
    left -= static_cast<std::int64_t>(got);
  }
  return prefix.hex_digest() == base.md5;
}

// Cuts the file into chunks; no value when it changed while it was read. A file longer than the
// base is first read as far as the base goes: when it begins with it, it is an append, and is
// not cut.
std::optional<LocalCut> cut_local(const FileEntry& f, const ListedCopy& base) {
  LocalCut cut;
  cut.stamp = file_stamp(f.full);
  std::ifstream in(f.full, std::ios::binary);
  if (!in || !cut.stamp.ok) return std::nullopt;
  std::string piece(BLOCK_READ_PIECE, '\0');
  if (base.size < f.size) {
    if (begins_with(in, base, piece)) {
      cut.grows_from_base = true;
      return cut;
    }
    in.clear();
    in.seekg(0);
  }
  core::Chunker chunker;
  std::int64_t read = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    chunker.take(piece.data(), got);
    read += static_cast<std::int64_t>(got);
  }
  const FileStamp after = file_stamp(f.full);
  if (in.bad() || !after.ok || after.size != cut.stamp.size ||
      after.mtime_ns != cut.stamp.mtime_ns || after.file_id != cut.stamp.file_id ||
      read != f.size || after.size != f.size) {
    return std::nullopt;
  }
  cut.chunks = chunker.finish();
  return cut;
}

// Whether the chunks, each of a length above 0, make up exactly `size` bytes.
bool make_up(const std::vector<ListedChunk>& chunks, std::int64_t size) {
  std::int64_t at = 0;
  for (const ListedChunk& c : chunks) {
    if (c.length <= 0 || c.length > size - at) return false;
    at += c.length;
  }
  return at == size;
}

// The server's chunks of its copy, by digest: where each first stands in it. No value when the
// reply holds no chunk list of `size` bytes.
std::optional<ChunkMap> chunks_there(const BlocksReply& reply, std::int64_t size) {
  if (!reply.chunks || !make_up(*reply.chunks, size)) return std::nullopt;
  ChunkMap by_digest;
  std::int64_t at = 0;
  for (const ListedChunk& c : *reply.chunks) {
    by_digest.try_emplace(c.md5, at, c.length);
    at += c.length;
  }
  return by_digest;
}

// The runs that make the file: a chunk the server's copy holds is taken from there, the others
// from here; neighbours of one kind are joined.
std::vector<Run> runs_over(const std::vector<core::ContentChunk>& chunks, const ChunkMap& there) {
  std::vector<Run> runs;
  for (const core::ContentChunk& c : chunks) {
    const auto it = there.find(c.md5);
    const std::int64_t from =
        it != there.end() && it->second.second == c.length ? it->second.first : -1;
    if (!runs.empty()) {
      Run& last = runs.back();
      const bool joins = from < 0 ? last.base_offset < 0
                                  : last.base_offset >= 0 && last.base_offset + last.length == from;
      if (joins) {
        last.length += c.length;
        continue;
      }
    }
    runs.push_back({from, c.offset, c.length});
  }
  return runs;
}

enum class BlockPush { stored, changed_there, whole, no_blocks };

struct Attempt {
  BlockPush how = BlockPush::whole;
  std::int64_t sent = 0;   // bytes of the file that went
  std::int64_t saved = 0;  // the server's count
};

// A /push/blocks body read as it goes: its opening, the bytes of the file's own runs read from
// the disk, then its closing. Every attempt reads the file again, and finds it as the scan did or
// fails.
class FileRunsBody final : public core::BodySource {
 public:
  FileRunsBody(fs::path file, std::string opening, std::vector<ByteRange> runs, std::string closing,
               std::int64_t file_size)
      : file_(std::move(file)),
        opening_(std::move(opening)),
        runs_(std::move(runs)),
        closing_(std::move(closing)),
        file_size_(file_size) {
    size_ = static_cast<std::int64_t>(opening_.size() + closing_.size());
    for (const ByteRange& r : runs_) size_ += r.length;
  }

  std::int64_t size() const override { return size_; }

  void rewind() override {
    in_.close();
    in_.clear();
    in_.open(file_, std::ios::binary);
    if (!in_ || file_stamp(file_).size != file_size_)
      throw std::runtime_error("the file changed since it was decided on");
    at_ = 0;
    run_ = 0;
    run_at_ = 0;
  }

  std::size_t read(char* out, std::size_t n) override {
    const auto opening_end = static_cast<std::int64_t>(opening_.size());
    const std::int64_t runs_end = size_ - static_cast<std::int64_t>(closing_.size());
    std::size_t given = 0;
    while (given < n && at_ < size_) {
      std::int64_t k = static_cast<std::int64_t>(n - given);
      if (at_ < opening_end) {
        k = std::min(k, opening_end - at_);
        std::copy_n(opening_.data() + at_, k, out + given);
      } else if (at_ < runs_end) {
        const ByteRange& r = runs_[run_];
        k = std::min(k, r.length - run_at_);
        in_.seekg(r.offset + run_at_);
        in_.read(out + given, static_cast<std::streamsize>(k));
        if (in_.gcount() != static_cast<std::streamsize>(k))
          throw std::runtime_error("the file is shorter than when it was decided on");
        run_at_ += k;
        if (run_at_ == r.length) {
          ++run_;
          run_at_ = 0;
        }
      } else {
        k = std::min(k, size_ - at_);
        std::copy_n(closing_.data() + (at_ - runs_end), k, out + given);
      }
      given += static_cast<std::size_t>(k);
      at_ += k;
    }
    return given;
  }

 private:
  fs::path file_;
  std::string opening_;
  std::vector<ByteRange> runs_;
  std::string closing_;
  std::int64_t file_size_;
  std::int64_t size_ = 0;
  std::ifstream in_;
  std::int64_t at_ = 0;  // of the whole body
  std::size_t run_ = 0;
  std::int64_t run_at_ = 0;
};

// What the server did with one file pushed by its blocks, `own` of its bytes sent.
Attempt attempt_of(const PushReply& r, const std::string& what, const std::string& path,
                   std::int64_t own) {
  if (r.result.not_found()) return {BlockPush::no_blocks};
  if (!r.result && r.result.failure != core::ApiFailure::refused &&
      r.result.failure != core::ApiFailure::not_sent)
    throw TransferError(r.result);
  if (!r.result || !r.ok) {
    core::log::warning(
        what + ": blocks refused by the server (" +
        core::printable_text(r.result.reason.empty() ? r.result.error : r.result.reason) + ")");
    return {};
  }
  for (const RefusedFile& item : r.refused) {
    if (!item.named || item.path != path) continue;
    if (item.reason == "base") return {BlockPush::changed_there};
    return {};
  }
  return {BlockPush::stored, own, r.saved};
}

// Sends `body` with the bytes of `runs` of the file read from the disk as they go.
Attempt push_streamed(ServerClient& server, const std::string& what, const FileEntry& f,
                      BlocksBody&& body, std::vector<ByteRange> runs) {
  std::int64_t own = 0;
  for (const ByteRange& r : runs) own += r.length;
  std::string opening = body.take_opening();
  std::string closing = std::move(body).finish();
  auto source = std::make_shared<FileRunsBody>(f.full, std::move(opening), std::move(runs),
                                               std::move(closing), f.size);
  return attempt_of(server.push_blocks_streamed(std::move(source)), what, f.path, own);
}

// A large file sent whole in pieces, replacing the copy `expect` ("" for none).
Attempt push_whole_in_pieces(ServerClient& server, const CategoryHead& head, const FileEntry& f,
                             const std::string& expect) {
  const std::string what =
      "Push " + head.project + " " + head.category + " " + core::printable_text(f.path);
  const FileStamp stamp = file_stamp(f.full);
  if (!stamp.ok || stamp.size != f.size) return {};
  BlocksBody body(head, {f.path, f.executable, f.hash, "", f.size, stamp.mtime_ns, expect},
                  {{-1, f.size}});
  return push_streamed(server, what, f, std::move(body), {{0, f.size}});
}

// One file by its changed blocks.
Attempt push_one(ServerClient& server, const CategoryHead& head, const FileEntry& f,
                 const ListedCopy& base) {
  const std::string what =
      "Push " + head.project + " " + head.category + " " + core::printable_text(f.path);
  const ServerVersion copy{f.path, base.md5};
  const auto ask_chunks = [&server, &head, &copy] {
    return server.blocks(head, copy, std::nullopt);
  };
  // A file no longer than its base is no append to it: the server cuts its copy while this
  // PC cuts the file. (The future waits for its request on every way out.)
  std::future<BlocksReply> asked;
  if (f.size <= base.size) asked = std::async(std::launch::async, ask_chunks);
  const std::optional<LocalCut> cut = cut_local(f, base);
  // Changed while it was read (the whole push finds it so too), or it grew from the base.
  if (!cut || cut->grows_from_base) return {};
  const BlocksReply listed = asked.valid() ? asked.get() : ask_chunks();
  if (listed.result.not_found()) return {BlockPush::no_blocks};
  if (!listed.result && listed.result.failure != core::ApiFailure::refused)
    throw TransferError(listed.result);
  // The copy moved on since the listing: the whole push's `expect` says so.
  if (!listed.result || !listed.ok) return {};
  const std::optional<ChunkMap> there = chunks_there(listed, base.size);
  if (!there) {
    core::log::warning(what +
                       ": the server's chunk list does not fit its copy; the file goes whole");
    return {};
  }
  const std::vector<Run> runs = runs_over(cut->chunks, *there);
  std::int64_t own = 0;
  std::vector<BlockRun> recipe;
  recipe.reserve(runs.size());
  for (const Run& r : runs) {
    if (r.base_offset < 0) own += r.length;
    recipe.push_back({r.base_offset, r.length});
  }
  // Nothing in common: the whole file is as cheap.
  if (own == f.size) return {};
  BlocksBody body(head, {f.path, f.executable, f.hash, base.md5, f.size, cut->stamp.mtime_ns},
                  recipe);
  // A recipe too long for one record: the whole file is as cheap too.
  if (!body.fits()) return {};
  if (f.size > core::WHOLE_FILE_MAX_SIZE) {
    // A large file's bytes are read from the disk as they go.
    std::vector<ByteRange> own_runs;
    for (const Run& r : runs)
      if (r.base_offset < 0) own_runs.push_back({r.offset, r.length});
    return push_streamed(server, what, f, std::move(body), std::move(own_runs));
  }
  {
    std::ifstream in(f.full, std::ios::binary);
    if (!in) return {};
    std::string& content = body.content();
    for (const Run& r : runs) {
      if (r.base_offset >= 0) continue;
      const std::size_t at = content.size();
      content.resize(at + static_cast<std::size_t>(r.length));
      in.seekg(r.offset);
      in.read(content.data() + at, static_cast<std::streamsize>(r.length));
      if (in.gcount() != static_cast<std::streamsize>(r.length)) return {};
    }
  }
  // Read again as it was cut: otherwise what went could be parts of two versions (the server's
  // digest check would refuse it, but only after the bytes travelled).
  const FileStamp after = file_stamp(f.full);
  if (!after.ok || after.size != cut->stamp.size || after.mtime_ns != cut->stamp.mtime_ns ||
      after.file_id != cut->stamp.file_id) {
    return {};
  }
  const PushReply r = server.push_blocks(std::move(body));
  if (r.result.not_found()) return {BlockPush::no_blocks};
  if (!r.result && r.result.failure != core::ApiFailure::refused) throw TransferError(r.result);
  if (!r.result || !r.ok) {
    core::log::warning(
        what + ": blocks refused by the server (" +
        core::printable_text(r.result.reason.empty() ? r.result.error : r.result.reason) +
        "); the file goes whole");
    return {};
  }
  for (const RefusedFile& item : r.refused) {
    if (!item.named || item.path != f.path) continue;
    if (item.reason == "base") return {BlockPush::changed_there};
    // Made into another digest than the scan's, or refused for its path: the whole push
    // decides, and names the file if it fails too.
    return {};
  }
  return {BlockPush::stored, own, r.saved};
}

// The chunks of the file here by digest: where each first stands. No value when it cannot be
// read whole.
std::optional<ChunkMap> chunks_here(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  core::Chunker chunker;
  std::string piece(BLOCK_READ_PIECE, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    chunker.take(piece.data(), got);
  }
  if (in.bad()) return std::nullopt;
  ChunkMap by_digest;
  for (const core::ContentChunk& c : chunker.finish()) {
    by_digest.try_emplace(c.md5, c.offset, c.length);
  }
  return by_digest;
}

}  // namespace

std::vector<const FileEntry*> push_changed_blocks(ServerClient& server, HashRecorder& rec,
                                                  const CategoryHead& head,
                                                  const std::vector<const FileEntry*>& files,
                                                  const ListedCopies& listed,
                                                  PushOutcome& outcome) {
  const std::string& project_name = head.project;
  const std::string& category = head.category;
  std::vector<const FileEntry*> rest;
  std::vector<std::pair<const FileEntry*, const ListedCopy*>> candidates;
  for (const FileEntry* f : files) {
    const auto it = listed.find(f->path);
    // A link goes with its target's content, which blocks do not carry. A session that grew
    // is an append: it goes as one without being read for blocks first.
    const bool session_grew =
        it != listed.end() && category == core::CATEGORY_CLAUDE_DATA && f->size > it->second.size;
    if (it != listed.end() && f->link.empty() && f->size >= BLOCK_PUSH_MIN_BYTES &&
        it->second.size >= BLOCK_PUSH_MIN_BYTES && !it->second.md5.empty() && !session_grew) {
      candidates.emplace_back(f, &it->second);
    } else {
      rest.push_back(f);
    }
  }
  if (candidates.empty()) return rest;
  // A server that does not say it takes blocks never sees a request for them.
  if (!server.takes_blocks()) {
    for (const auto& [f, base] : candidates) rest.push_back(f);
    return rest;
  }
  const std::string key = hash_state_key(project_name, category);
  bool blocks = true;
  for (const auto& [f, base] : candidates) {
    const Attempt a = blocks ? push_one(server, head, *f, *base) : Attempt{};
    switch (a.how) {
      case BlockPush::stored:
        rec.record(key, f->path, f->hash);
        rec.commit();
        transfer_progress().files_sent += 1;
        transfer_progress().bytes_sent += a.sent;
        transfer_progress().bytes_planned -= f->size - a.sent;
        outcome.saved += a.saved;
        core::log::info("Push " + project_name + " " + category + " " +
                        core::printable_text(f->path) + ": " + std::to_string(a.sent) + " of " +
                        std::to_string(f->size) +
                        " bytes sent, the rest taken from the server's copy");
        break;
      case BlockPush::changed_there:
        ++outcome.changed_there;
        core::log::warning("Push " + project_name + " " + category + " " + f->path +
                           ": changed on the server meanwhile; the next sync keeps both versions");
        break;
      case BlockPush::no_blocks:
        // The server lost them (an older one behind the same address): everything goes whole.
        blocks = false;
        rest.push_back(f);
        break;
      case BlockPush::whole:
        rest.push_back(f);
        break;
    }
  }
  return rest;
}

}  // namespace tavorin::sync

namespace tavorin::sync {

std::optional<FetchedFile> fetch_changed_blocks(ServerClient& server, const CategoryHead& head,
                                                const std::string& path,
                                                const std::string& listed_md5,
                                                std::int64_t listed_size, const fs::path& local,
                                                const std::optional<WantedFile>& held,
                                                std::int64_t& fetched) {
  const FileStamp here = file_stamp(local);
  if (listed_size < BLOCK_PUSH_MIN_BYTES || !here.ok || here.size < BLOCK_PUSH_MIN_BYTES ||
      !server.takes_blocks()) {
    return std::nullopt;
  }
  const ServerVersion version{path, listed_md5};
  std::optional<HeldStart> start;
  if (held) start = HeldStart{held->held_size, held->held_md5};
  // Without an offer of a beginning, this PC cuts its copy while the server cuts its version.
  std::future<std::optional<ChunkMap>> cutting;
  if (!held) cutting = std::async(std::launch::async, [&local] { return chunks_here(local); });
  const BlocksReply listed = server.blocks(head, version, start);
  if (listed.result.not_found()) return std::nullopt;
  if (!listed.result && listed.result.failure != core::ApiFailure::refused)
    throw TransferError(listed.result);
  // The server's version is this PC's grown: its tail alone comes.
  if (listed.result && listed.grows) return std::nullopt;
  if (!listed.result || !listed.ok || !listed.chunks || !make_up(*listed.chunks, listed_size)) {
    return std::nullopt;
  }
  const std::optional<ChunkMap> mine = cutting.valid() ? cutting.get() : chunks_here(local);
  if (!mine) return std::nullopt;
  // Each of the server's chunks, from here or from the server; the runs to fetch joined.
  struct Piece {
    std::int64_t from_here;  // -1: fetched
    std::int64_t length;
  };
  std::vector<Piece> pieces;
  std::vector<ByteRange> ranges;
  std::int64_t at = 0;
  std::int64_t wanted = 0;
  for (const ListedChunk& c : *listed.chunks) {
    const auto it = mine->find(c.md5);
    if (it != mine->end() && it->second.second == c.length) {
      pieces.push_back({it->second.first, c.length});
    } else {
      pieces.push_back({-1, c.length});
      if (!ranges.empty() && ranges.back().offset + ranges.back().length == at) {
        ranges.back().length += c.length;
      } else {
        ranges.push_back({at, c.length});
      }
      wanted += c.length;
    }
    at += c.length;
  }
  if (wanted * 2 > listed_size || wanted > RANGES_MAX_BYTES || ranges.empty()) {
    return std::nullopt;
  }
  core::FrameReader reader(wanted);
  const core::ApiResult r = server.fetch_ranges(head, version, ranges, reader);
  if (r.not_found()) return std::nullopt;
  if (!r && r.failure != core::ApiFailure::refused) throw TransferError(r);
  if (!r || !reader.framed() || !r->contains("files") || (*r)["files"].size() != 1) {
    return std::nullopt;
  }
  const core::Json& record = (*r)["files"][0];
  const std::string bytes = reader.take_content(0);
  if (static_cast<std::int64_t>(bytes.size()) != wanted) return std::nullopt;
  FetchedFile file;
  file.path = path;
  file.executable = core::counts_as_set(record, "exec");
  file.mtime_ns = core::entry_mtime_ns(record);
  file.content.reserve(static_cast<std::size_t>(listed_size));
  std::ifstream in(local, std::ios::binary);
  if (!in) return std::nullopt;
  std::size_t taken = 0;
  for (const Piece& p : pieces) {
    if (p.from_here < 0) {
      file.content.append(bytes, taken, static_cast<std::size_t>(p.length));
      taken += static_cast<std::size_t>(p.length);
      continue;
    }
    const std::size_t end = file.content.size();
    file.content.resize(end + static_cast<std::size_t>(p.length));
    in.seekg(p.from_here);
    in.read(file.content.data() + end, static_cast<std::streamsize>(p.length));
    if (in.gcount() != static_cast<std::streamsize>(p.length)) return std::nullopt;
  }
  // A local file that changed while it was read makes another file: it is fetched whole.
  if (core::md5_hex(file.content) != listed_md5) return std::nullopt;
  fetched = wanted;
  return file;
}

}  // namespace tavorin::sync

namespace tavorin::sync {

std::vector<const FileEntry*> push_large_files(ServerClient& server, HashRecorder& rec,
                                               const CategoryHead& head,
                                               const std::vector<const FileEntry*>& files,
                                               const ListedCopies& listed, PushOutcome& outcome) {
  std::vector<const FileEntry*> rest;
  const std::string key = hash_state_key(head.project, head.category);
  for (const FileEntry* f : files) {
    if (f->size <= core::WHOLE_FILE_MAX_SIZE) {
      rest.push_back(f);
      continue;
    }
    const std::string what =
        "Push " + head.project + " " + head.category + " " + core::printable_text(f->path);
    const auto it = listed.find(f->path);
    const ListedCopy* base = it != listed.end() && !it->second.md5.empty() ? &it->second : nullptr;
    Attempt a;
    if (base && base->size >= BLOCK_PUSH_MIN_BYTES && f->link.empty())
      a = push_one(server, head, *f, *base);
    if (a.how == BlockPush::whole)
      a = push_whole_in_pieces(server, head, *f, base ? base->md5 : "");
    switch (a.how) {
      case BlockPush::stored:
        rec.record(key, f->path, f->hash);
        rec.commit();
        transfer_progress().files_sent += 1;
        transfer_progress().bytes_sent += a.sent;
        transfer_progress().bytes_planned -= f->size - a.sent;
        outcome.saved += a.saved;
        core::log::info(what + ": " + std::to_string(a.sent) + " of " + std::to_string(f->size) +
                        " bytes sent in pieces");
        break;
      case BlockPush::changed_there:
        ++outcome.changed_there;
        core::log::warning(what +
                           ": changed on the server meanwhile; the next sync keeps both versions");
        break;
      case BlockPush::no_blocks:
        ++outcome.refused;
        core::log::warning(what + ": the server no longer takes files in pieces; it is left out");
        break;
      case BlockPush::whole:
        ++outcome.moved_on;
        core::log::warning(what +
                           ": not taken (changed while it was being read, or refused); "
                           "it goes with the next sync");
        break;
    }
  }
  return rest;
}

Placement pull_large_file(ServerClient& server, const CategoryHead& head, const std::string& path,
                          const std::string& listed_md5, std::int64_t listed_size,
                          const LargePlacer& place) {
  const ServerVersion version{path, listed_md5};
  // One piece of the version: its bytes, and the file's record.
  auto fetch_piece = [&](std::int64_t offset, core::Json* record) {
    const std::int64_t length = std::min(LARGE_FETCH_PIECE, listed_size - offset);
    core::FrameReader reader(length);
    const core::ApiResult r = server.fetch_ranges(head, version, {{offset, length}}, reader);
    if (!r) throw TransferError(r);
    if (!reader.framed() || !r->contains("files") || (*r)["files"].size() != 1)
      throw std::runtime_error("the server no longer holds that version, or gave no piece of it");
    if (record) *record = (*r)["files"][0];
    std::string bytes = reader.take_content(0);
    if (static_cast<std::int64_t>(bytes.size()) != length)
      throw std::runtime_error("the server gave " + std::to_string(bytes.size()) + " bytes for " +
                               std::to_string(length));
    return bytes;
  };
  // The first piece tells the file's bit and time, which the file is written with.
  core::Json record;
  std::string first = listed_size > 0 ? fetch_piece(0, &record) : std::string();
  const bool executable = core::counts_as_set(record, "exec");
  const std::optional<std::int64_t> mtime_ns = core::entry_mtime_ns(record);
  return place(
      [&](const core::ContentWriter& write) {
        core::Md5 digest;
        std::int64_t at = static_cast<std::int64_t>(first.size());
        digest.update(first.data(), first.size());
        write(first);
        std::string().swap(first);
        while (at < listed_size) {
          const std::string bytes = fetch_piece(at, nullptr);
          digest.update(bytes.data(), bytes.size());
          write(bytes);
          at += static_cast<std::int64_t>(bytes.size());
          transfer_progress().bytes_pulled += static_cast<std::int64_t>(bytes.size());
        }
        if (digest.hex_digest() != listed_md5)
          throw std::runtime_error("the content does not match the listed digest");
      },
      executable, mtime_ns);
}

}  // namespace tavorin::sync
