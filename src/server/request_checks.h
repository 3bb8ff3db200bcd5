// Reading and checking the bodies of the sync requests. A request is checked whole before
// anything is stored; a refusal carries a description fit to send back to the client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_fwd.h"
#include "core/name_rules.h"
#include "server/request_reader.h"
#include "server/staging_file.h"
#include "server/sync_store.h"

namespace tavorin::server {

inline constexpr std::size_t MAX_BATCH_FILES = 50;
// Files of one push in frames, which /info names: each goes to the staging file as it arrives,
// so the count bounds only the records held, and a batch of many small files is one
// transaction in place of twenty.
inline constexpr std::size_t MAX_FRAMES_BATCH_FILES = 1000;
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// Entries of one /push/copy batch: each names content the server holds, and carries none.
inline constexpr std::size_t MAX_COPY_FILES = 1000;

bool is_category(std::string_view category);

// /push: project, pc_name, category, files (1 to 50 of path and content_b64, and optionally
// exec: whether the file is executable; expect: the digest the PC last saw the server hold, ""
// for none; link: the target of a symbolic link, stored beside the content of the file it points
// to), source. Decodes and digests every file. With `appends`
// (/push/append) a file may instead be an append: path, append_at, base_md5, md5 and tail_b64.
// With `copies` (/push/copy) every file names instead the digest `md5` of content the server
// already holds, and carries no content; a batch may then hold up to MAX_COPY_FILES files.
// `max_files` bounds the other batches. Throws BadRequest.
PushBatch read_push_request(std::string_view body, bool appends = false, bool copies = false,
                            std::size_t max_files = MAX_BATCH_FILES);
// The same batch in frames (core/content_frames.h), read as it arrives: a record per file with
// the members of its entry less the Base64, "length" for the raw bytes after it and "tail": true
// for an append's tail; the last record holds the batch's other members. Each file's bytes go
// to `staging` as they come and are digested on the way, so what the reader holds in memory is
// the records' heads; a whole file's record that states "md5" must match what came. Checked as
// the JSON form is, but for the number of files: up to MAX_FRAMES_BATCH_FILES. take() and finish()
// throw BadRequest.
class PushFramesReader : core::FrameScanner::Records {
 public:
  PushFramesReader(StagingFile& staging, bool appends, std::int64_t max_content);
  ~PushFramesReader();
  PushFramesReader(const PushFramesReader&) = delete;
  PushFramesReader& operator=(const PushFramesReader&) = delete;

  // The body's next bytes.
  void take(std::string_view bytes);
  // The batch, once the whole body was taken, every file's content (or tail) staged
  // (StoredFile::staged).
  PushBatch finish();

 private:
  struct Record;
  std::int64_t head(std::string& text) override;
  void content(std::string_view bytes) override;
  void content_end() override;
  [[noreturn]] void refuse(core::FrameFault fault) const;

  StagingFile& staging_;
  bool appends_;
  std::int64_t max_content_;
  core::FrameScanner scanner_;
  std::vector<Record> records_;
  std::string last_;                   // the last record's object text
  std::unique_ptr<core::Md5> digest_;  // of the file whose bytes are under way
};

// One run of a file pushed by its changed blocks: `length` bytes of the base from
// `base_offset` on, or, with `base_offset` -1, the record's next `length` bytes.
struct BlockRef {
  std::int64_t base_offset = -1;
  std::int64_t length = 0;
};
// How a file pushed by blocks is made: its runs in order, `size` bytes in all, over the base of
// digest `base_md5` (the copy the server must still hold at the path).
struct BlockRecipe {
  std::string base_md5;
  std::int64_t size = 0;
  std::vector<BlockRef> blocks;
};
struct BlocksPush {
  // Each file's record as a push entry, its own bytes (those of the -1 runs) staged
  // (StoredFile::staged) and `md5` the digest the whole file must have.
  PushBatch batch;
  std::vector<BlockRecipe> recipes;  // recipes[i] makes batch.files[i]
};
// /push/blocks, in frames only, read as it arrives: a record per file with the members of a
// /push entry (path, exec, link, mtime_ns, expect) less the content, and md5 (of the whole file
// as made), size (at most `max_file_size`), blocks, a list of [base_offset, length] pairs,
// base_offset -1 for the record's own bytes, and base_md5, the copy the other runs are taken
// from; without base_md5 every run is the record's own (a file sent whole, in pieces), and the
// file goes as `expect` says. "length" counts the record's own bytes, which must be exactly
// what the -1 runs take. The runs must add up to `size`. A record is checked as its head
// arrives, before any of its bytes are staged; whether the base holds the bytes a run names
// is checked against the base itself. take() and finish() throw BadRequest.
class BlocksFramesReader : core::FrameScanner::Records {
 public:
  BlocksFramesReader(StagingFile& staging, std::int64_t max_file_size);
  ~BlocksFramesReader();
  BlocksFramesReader(const BlocksFramesReader&) = delete;
  BlocksFramesReader& operator=(const BlocksFramesReader&) = delete;

  void take(std::string_view bytes);
  BlocksPush finish();

 private:
  std::int64_t head(std::string& text) override;
  void content(std::string_view bytes) override;

  StagingFile& staging_;
  std::int64_t max_file_size_;
  core::FrameScanner scanner_;
  std::vector<core::Json> heads_;
  std::vector<StagedBytes> own_;
  std::vector<BlockRecipe> recipes_;
  std::vector<std::string> digests_;
  std::string last_;
};

struct BlocksQuery {
  std::string project;
  std::string category;
  std::string path;
  std::string md5;
  std::optional<HeldPrefix> held;
};
// /blocks: project, category, path and md5, the copy whose chunks the client asks for, and
// optionally held, {size, md5}: what the client holds of it, perhaps its beginning. Throws
// BadRequest.
BlocksQuery read_blocks_request(std::string_view body);

// The most bytes one /fetch/ranges asks for.
inline constexpr std::int64_t MAX_RANGES_BYTES = 16 * 1024 * 1024;

struct RangesQuery {
  BlocksQuery file;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // offset, length
};
// /fetch/ranges: the members of /blocks and ranges, a list of [offset, length] (offset 0 or
// more, length 1 or more) of MAX_RANGES_BYTES in all at most. Throws BadRequest.
RangesQuery read_ranges_request(std::string_view body);

struct PullQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::int64_t offset = 0;
};
// /pull: project, pc_name, category, offset (a whole number, 0 or more). Throws BadRequest.
PullQuery read_pull_request(std::string_view body);

struct RegisterQuery {
  std::string pc_name;
  std::string hostname;
};
// /register: pc_name (not empty), hostname. Throws BadRequest.
RegisterQuery read_register_request(std::string_view body);

// Paths one /fetch may name.
inline constexpr std::size_t MAX_FETCH_PATHS = 1000;
// Room for MAX_FETCH_PATHS of the longest paths written as \u escapes.
inline constexpr std::size_t MAX_LISTING_BODY_BYTES = 16 * 1024 * 1024;

struct ListQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::string after;     // the page starts after this path; "" for the first page
  bool folders = false;  // the client takes folder entries (`"folders": true`)
  // The client takes files larger than the whole-file requests carry, in pieces
  // (`"large": true`); any other is listed none of them.
  bool large = false;
};
// /list: project, pc_name, category, after (optional text), folders and large (optional
// booleans). Throws BadRequest.
ListQuery read_list_request(std::string_view body);

struct FetchQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::vector<std::string> paths;
  std::unordered_map<std::string, HeldPrefix> held;
};
// /fetch: project, pc_name, category, paths (1 to MAX_FETCH_PATHS distinct clean relative
// paths), and optionally held: what the client already holds of some files, as up to
// MAX_FETCH_PATHS objects of path, size and md5. Throws BadRequest.
FetchQuery read_fetch_request(std::string_view body);

// /files/delete: project, pc_name, category, files (1 to MAX_FETCH_PATHS distinct clean relative
// paths, each with the md5 the PC last agreed on). Throws BadRequest.
DeleteBatch read_files_delete_request(std::string_view body);

struct TombstonesQuery {
  std::string project;
  std::string category;
  std::vector<std::string> paths;
};
// /tombstones: project, category, paths (1 to MAX_FETCH_PATHS distinct clean relative paths).
// Throws BadRequest.
TombstonesQuery read_tombstones_request(std::string_view body);

// /project/delete: project. Throws BadRequest.
std::string read_delete_request(std::string_view body);

struct HistoryQuery {
  std::string project;
  std::string category;  // "" when not given
  std::string path;      // "" when not given
  std::int64_t id = 0;   // 0 when not given
  bool deleted_only = false;
};
// /history/versions (project, category, path), /history/files (project; deleted: only the
// deleted files) and /history/fetch (project, id): each reads the members it needs, and the
// route checks that they are there. Throws BadRequest.
HistoryQuery read_history_request(std::string_view body);

struct OptionsQuery {
  std::string project;
  std::map<std::string, bool> set;  // empty: only read them
};
// /options: project, and an optional object `set` of known option names (core::PROJECT_OPTIONS)
// to true or false. Throws BadRequest, naming an unknown option.
OptionsQuery read_options_request(std::string_view body);

}  // namespace tavorin::server
