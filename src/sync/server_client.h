// The one client of the sync server: every endpoint it offers, one method each, with the bodies
// of its requests and the reading of its replies that more than one caller needs.
//
// Everything above core that speaks to the server goes through ServerClient: the sync engine,
// appcore and the CLI. HttpServerClient sends the requests through core::api_call and its
// siblings (retries, the access key, compression, frames); a test of the engine may put a fake
// of its own in its place and run without sockets. A method returns the server's reply as
// core::ApiResult (no value: the failure and its cause) unless a typed reply says more; none
// throws. Every method may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/constants.h"
#include "core/http.h"
#include "core/protocol.h"
#include "core/settings.h"

namespace tavorin::sync {

// What every request about one category of one project names first.
struct CategoryHead {
  std::string project;
  std::string pc_name;
  std::string category;
};

// One path of a /fetch request. `held_size` >= 0 offers what this PC holds of it (its first
// `held_size` bytes, digest `held_md5`): the server then sends only the rest.
struct FetchPath {
  std::string path;
  std::int64_t held_size = -1;
  std::string held_md5;
};

// One file of a /push/copy request: named by the digest of content the server holds.
struct CopyPath {
  std::string path;
  bool executable = false;
  std::string md5;
  // The copy it replaces, as the listing showed it; no value for a file new to the server.
  std::optional<std::string> expect;
};

// One path of a /files/delete request: a file while the server holds the version `md5`, or an
// empty folder while the server keeps it as one.
struct GonePath {
  std::string path;
  std::string md5;      // the version this PC last agreed on
  bool folder = false;  // an empty folder (`md5` that of no content)
};

// One file of a push reply's `refused` list.
struct RefusedFile {
  std::string path;
  bool named = false;  // the item named a path (`path` is "" otherwise)
  std::string reason;  // "base": the server's copy moved on; "digest": an append's base differs
  std::string detail;  // the server's words
};

// The reply to /push, /push/append or /push/copy, read once.
struct PushReply {
  // As it came: no value when the server gave none, or answered the request with a failure.
  core::ApiResult result;
  bool ok = false;  // the server took the batch (`ok` set); `refused` then names what it did not
  std::int64_t saved = 0;
  std::vector<RefusedFile> refused;
  // The server's `error` member when it gave one with a reply that is not ok.
  std::string error;
};
PushReply push_reply_of(core::ApiResult result);

// What a server's /info offers beyond the classic requests under `blocks`: files taken and
// given by their changed blocks (/blocks, /push/blocks, /fetch/ranges).
struct BlocksOffer {
  std::int64_t max_file_size = 0;  // the largest file it makes from blocks; 0 when not stated
};

// The reply to /info: whether the server says it is running, and what it offers besides.
struct InfoReply {
  core::ApiResult result;  // as it came
  bool running = false;    // `"status": "running"`
  std::optional<BlocksOffer> blocks;
  // The most files a push in frames may hold (`push_frames.max_files`); 0 when not stated.
  std::size_t frames_batch_files = 0;
};
InfoReply info_reply_of(core::ApiResult result);

// The reply to /tombstones: the deleted digest of each path asked for that has one.
struct TombstonesReply {
  core::ApiResult result;  // as it came
  std::unordered_map<std::string, std::string> tombstones;
};
TombstonesReply tombstones_reply_of(core::ApiResult result);

// The reply to /files/delete: whether the server deleted (`ok`), and the reason of each path it
// did not ("missing": it held no file there any more).
struct DeletionReply {
  core::ApiResult result;  // as it came
  bool ok = false;
  std::unordered_map<std::string, std::string> refused;
};
DeletionReply deletion_reply_of(core::ApiResult result);

// One version of a file the server holds, as the listing showed it: what /blocks and
// /fetch/ranges name.
struct ServerVersion {
  std::string path;
  std::string md5;
};

// What this PC holds of a longer version the server lists, offered on /blocks as its beginning.
struct HeldStart {
  std::int64_t size = 0;
  std::string md5;
};

// One chunk of the server's copy as /blocks lists it, in the copy's order.
struct ListedChunk {
  std::int64_t length = 0;
  std::string md5;
};

// The reply to /blocks, read once.
struct BlocksReply {
  core::ApiResult result;  // as it came
  bool ok = false;         // `ok` set: the server holds the version asked for
  // The version begins with what this PC offered as held: only its tail need come.
  bool grows = false;
  // The chunks of the version in order; no value when the reply holds no list, or an item of it
  // is not a length and a digest. Whether they make up the version's size is the caller's to
  // check.
  std::optional<std::vector<ListedChunk>> chunks;
};
BlocksReply blocks_reply_of(core::ApiResult result);

// A span of bytes of a file: from `offset`, `length` bytes.
struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// One run of a file pushed by its blocks: `length` bytes taken from the server's copy at
// `base_offset`, or (base_offset -1) sent in the body.
struct BlockRun {
  std::int64_t base_offset = -1;
  std::int64_t length = 0;
};

// A file pushed by its changed blocks: the whole file's digest and size as the server is to
// make them, over the copy with the digest `base_md5`.
struct BlocksFile {
  std::string path;
  bool executable = false;
  std::string md5;
  // "" for a file sent whole in pieces: no run is the copy's, and `expect` names the copy it
  // replaces ("" for none).
  std::string base_md5;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string expect = {};
};

// The body of one /push/blocks request, in frames: the file's record with its runs, the bytes of
// the runs sent from here (written by the caller into content(), in the runs' order), and the
// batch's members in the last record.
class BlocksBody {
 public:
  BlocksBody(const CategoryHead& head, const BlocksFile& file, const std::vector<BlockRun>& runs);

  // Whether the runs fit in one record; a recipe too long for one goes whole instead.
  bool fits() const { return fits_; }
  // What goes before the runs' bytes (the signature and the file's record), taken out; the
  // bytes then follow, and finish() gives what comes after them.
  std::string take_opening() { return std::exchange(text_, std::string()); }
  // Where the bytes of the runs sent from here go, raw, after the record.
  std::string& content() { return text_; }
  std::string finish() &&;

 private:
  std::string head_;
  std::string text_;
  bool fits_ = true;
};

// One file of a push body as its entry begins.
struct PushFile {
  std::string path;
  bool executable = false;  // goes as `"exec": true` only when set
  std::string link;         // the target a link names; "" for a file
};

// The body of one /push or /push/append batch, written as the files are read, so that it holds
// their content once: as Base64 in JSON, or raw in frames (core/content_frames.h) for a server
// that takes them (ServerClient::takes_frames). The caller writes each file's content into
// content() between an open_ and a close_ call, and cuts back to a size() it noted to drop an
// entry it started.
class PushBody {
 public:
  PushBody(const CategoryHead& head, bool frames, std::size_t content_reserve);

  bool frames() const { return frames_; }
  std::size_t size() const { return text_.size(); }
  // Drops what was written after `at` (an entry begun and given up).
  void cut(std::size_t at) { text_.resize(at); }
  // The separator before an entry when entries came before it (JSON alone).
  void separate(bool after_entries);

  // A whole file: in frames its record goes first, with the time it has and its `length`, and
  // the digest decided on (`md5`, when known), so that the server stores nothing that changed on
  // the way. `expect`: the copy it replaces, as the listing showed it.
  void open_whole(const PushFile& file, const std::string* expect, std::int64_t mtime_ns,
                  std::int64_t length, const std::string& md5 = {});
  void close_whole(std::int64_t mtime_ns);
  // An append: the file's tail from `base_size` on, whose first bytes have the digest
  // `base_md5`. In frames its record states `tail_bytes` and a placeholder for the whole file's
  // digest, which close_append fills in once the tail is read.
  void open_append(const PushFile& file, std::int64_t base_size, const std::string& base_md5,
                   std::int64_t mtime_ns, std::int64_t tail_bytes);
  void close_append(const std::string& whole_md5, std::int64_t mtime_ns);

  // Where the content of the entry under way goes (Base64 text, or raw in frames).
  std::string& content() { return text_; }
  // What was written so far, taken out (a streamed batch sends it, then the bytes of a file).
  std::string take_written() { return std::exchange(text_, std::string()); }

  // The finished body.
  std::string finish() &&;

 private:
  std::string entry_head(const PushFile& file) const;

  bool frames_;
  std::string head_;  // {"project": ..., "pc_name": ..., "category": ...  (no closing brace)
  std::string text_;
  std::size_t digest_at_ = 0;  // the placeholder of the append under way, in frames
};

// The most bytes a /fetch reply may hold (the bound of a FrameReader for it).
std::int64_t fetch_reply_limit();

// The project's change counters in a /wait reply, by name; no value for a reply without them.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> counters_in(
    const core::ApiResult& reply);

class ServerClient {
 public:
  virtual ~ServerClient() = default;

  // GET /info: whether the server is there and takes the key.
  virtual InfoReply info(int retries, int timeout_seconds) = 0;
  // POST /register: the server learns this PC's name and its host's.
  virtual core::ApiResult register_pc(const std::string& pc_name, const std::string& host) = 0;
  // GET /projects: the server's projects (with `app_only`, those the app pushed);
  // core::server_projects_from reads the reply.
  virtual core::ApiResult projects(bool app_only) = 0;
  // POST /project/delete: the project and everything the server holds of it.
  virtual core::ApiResult delete_project(const std::string& project) = 0;

  // POST /list: one page of the category's listing, from after `after` ("" for the first).
  virtual core::ApiResult list_page(const CategoryHead& head, const std::string& after) = 0;
  // POST /fetch: one page of the content of `paths`, read into `reader` as it
  // arrives (in frames from a server that answers them).
  virtual core::ApiResult fetch(const CategoryHead& head, const std::vector<FetchPath>& paths,
                                core::FrameReader& reader) = 0;
  // POST /pull: one page of the classic pull.
  virtual core::ApiResult pull_page(const core::PullRequest& request) = 0;

  // Whether the server takes push bodies in frames.
  virtual bool takes_frames() = 0;
  // The most files the server takes in one push in frames, when it names more than a classic
  // batch holds; 0 when it names none.
  virtual std::size_t frames_batch_files() { return 0; }
  // Whether push_streamed sends (a client of real requests does; a fake may not).
  virtual bool streams_bodies() { return false; }
  // POST /push, or with `append` /push/append, of a batch in frames read from `body` as it goes.
  // Not sent by a client that does not stream (the result says not_sent).
  virtual PushReply push_streamed(std::shared_ptr<core::BodySource> body, bool append);
  // POST /push, or with `append` (the body holds an append) /push/append.
  virtual PushReply push(PushBody&& body, bool append) = 0;
  // POST /push/copy: files named by content the server holds.
  virtual PushReply push_copy(const CategoryHead& head, const std::vector<CopyPath>& files) = 0;
  // POST /push of empty folders as entries of their own.
  virtual PushReply push_folders(const CategoryHead& head,
                                 const std::vector<std::string>& folders) = 0;

  // Whether the server takes files by their changed blocks (`blocks` in its /info); false while
  // it cannot be asked.
  virtual bool takes_blocks() = 0;
  // POST /blocks: the chunks of the server's `version`, or with `held` whether the version
  // begins with it (`grows`) before it lists them.
  virtual BlocksReply blocks(const CategoryHead& head, const ServerVersion& version,
                             const std::optional<HeldStart>& held) = 0;
  // POST /push/blocks: one file made by the server from its copy and the bytes sent.
  virtual PushReply push_blocks(BlocksBody&& body) = 0;
  // The same with the body read from `body` as it goes (a large file's bytes from the disk).
  // Not sent by a client that does not stream (the result says not_sent).
  virtual PushReply push_blocks_streamed(std::shared_ptr<core::BodySource> body);
  // The largest file this server syncs with this PC: the bound its /info states for files in
  // pieces when that is larger than the whole-file requests carry, else those requests' cap.
  virtual std::int64_t largest_file() { return core::WHOLE_FILE_MAX_SIZE; }
  // POST /fetch/ranges: the bytes of `ranges` of the server's `version`, read into `reader` as
  // one file's content in frames.
  virtual core::ApiResult fetch_ranges(const CategoryHead& head, const ServerVersion& version,
                                       const std::vector<ByteRange>& ranges,
                                       core::FrameReader& reader) = 0;

  // POST /tombstones: the deleted digest the server holds for each of `paths` that has one.
  virtual TombstonesReply tombstones(const std::string& project, const std::string& category,
                                     const std::vector<std::string>& paths) = 0;
  // POST /files/delete.
  virtual DeletionReply delete_files(const CategoryHead& head,
                                     const std::vector<GonePath>& gone) = 0;
  // POST /options: the project's options, after setting `set` (a name and its value) when given.
  virtual core::ApiResult options(const std::string& project,
                                  const std::optional<std::pair<std::string, bool>>& set) = 0;
  // POST /wait: the counters of `projects` once one differs from the value given (-1: at once)
  // or `wait_seconds` passed.
  virtual core::ApiResult wait(const std::vector<std::pair<std::string, std::int64_t>>& projects,
                               std::int64_t wait_seconds, int retries, int timeout_seconds) = 0;

  // POST /history/versions, /history/files, /history/fetch.
  virtual core::ApiResult history_versions(const std::string& project, const std::string& category,
                                           const std::string& path) = 0;
  virtual core::ApiResult history_files(const std::string& project, bool deleted_only) = 0;
  virtual core::ApiResult history_fetch(const std::string& project, std::int64_t version_id) = 0;
};

// The client of the server `cfg` names, with its access key, through core::api_call.
class HttpServerClient final : public ServerClient {
 public:
  explicit HttpServerClient(const core::Config& cfg) : cfg_(cfg) {}

  InfoReply info(int retries, int timeout_seconds) override;
  core::ApiResult register_pc(const std::string& pc_name, const std::string& host) override;
  core::ApiResult projects(bool app_only) override;
  core::ApiResult delete_project(const std::string& project) override;
  core::ApiResult list_page(const CategoryHead& head, const std::string& after) override;
  core::ApiResult fetch(const CategoryHead& head, const std::vector<FetchPath>& paths,
                        core::FrameReader& reader) override;
  core::ApiResult pull_page(const core::PullRequest& request) override;
  bool takes_frames() override;
  // Asked of /info once per server in the process, like takes_blocks.
  std::size_t frames_batch_files() override;
  bool streams_bodies() override { return true; }
  PushReply push_streamed(std::shared_ptr<core::BodySource> body, bool append) override;
  PushReply push(PushBody&& body, bool append) override;
  PushReply push_copy(const CategoryHead& head, const std::vector<CopyPath>& files) override;
  PushReply push_folders(const CategoryHead& head,
                         const std::vector<std::string>& folders) override;
  // What a server offers is asked once per server in the process (and learnt again from every
  // /info reply); one that answers a blocks request with 404 is not asked for blocks again.
  bool takes_blocks() override;
  BlocksReply blocks(const CategoryHead& head, const ServerVersion& version,
                     const std::optional<HeldStart>& held) override;
  PushReply push_blocks(BlocksBody&& body) override;
  PushReply push_blocks_streamed(std::shared_ptr<core::BodySource> body) override;
  std::int64_t largest_file() override;
  core::ApiResult fetch_ranges(const CategoryHead& head, const ServerVersion& version,
                               const std::vector<ByteRange>& ranges,
                               core::FrameReader& reader) override;
  TombstonesReply tombstones(const std::string& project, const std::string& category,
                             const std::vector<std::string>& paths) override;
  DeletionReply delete_files(const CategoryHead& head, const std::vector<GonePath>& gone) override;
  core::ApiResult options(const std::string& project,
                          const std::optional<std::pair<std::string, bool>>& set) override;
  core::ApiResult wait(const std::vector<std::pair<std::string, std::int64_t>>& projects,
                       std::int64_t wait_seconds, int retries, int timeout_seconds) override;
  core::ApiResult history_versions(const std::string& project, const std::string& category,
                                   const std::string& path) override;
  core::ApiResult history_files(const std::string& project, bool deleted_only) override;
  core::ApiResult history_fetch(const std::string& project, std::int64_t version_id) override;

 private:
  const core::Config& cfg_;
};

// Forgets what servers said they take (for tests that change a server behind one address).
void forget_block_servers();

}  // namespace tavorin::sync
