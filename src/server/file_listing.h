// The replies that let a client move only what changed: /list (path, digest and size of every
// file of one category, paged) and /fetch (the content of named paths, paged by bytes). Their
// requests are read with the others, in request_checks.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/sync_store.h"

namespace tavorin::server {

// Entries of one /list page.
inline constexpr std::size_t LIST_PAGE_FILES = 5000;
// {"files": [{"path", "md5", "size"}...], "has_more": bool, "next_after": text}
// Asked `with_folders`, an empty folder is an entry with "folder": true (digest and size those of
// no content), and the reply says `"folders": true`, which tells the client it may push them.
std::string list_reply(const ListPage& page, bool with_folders = false);
// {"files": [{"path", "md5", "content_b64"}...], "missing": [paths], "done": n}; a file sent
// from a held prefix on has "offset" and "tail_b64" in place of "content_b64", and an
// executable one has "exec": true after "md5". With `frames`, the same in the records of
// core/content_frames.h, each file's content raw after its record. Written piece by piece, the
// contents read from the page as they go, so that a reply of any size costs one piece of memory.
class FetchReplyWriter {
 public:
  FetchReplyWriter(std::unique_ptr<FetchReader> page, bool frames);
  // The whole reply's length in bytes.
  std::size_t size() const { return size_; }
  // Appends the reply's next bytes to `out`: a file's head, or the Base64 of at most
  // PIECE_BYTES of its content (raw in frames). False, with nothing appended, once the whole reply
  // is written.
  bool next(std::string& out);
  // The first file's first bytes as the reply will carry them ("" for a page
  // without files): a sample to try a compression on.
  std::string sample(std::size_t bytes);

  static constexpr std::size_t PIECE_BYTES = 3 * 64 * 1024;

 private:
  std::unique_ptr<FetchReader> page_;
  bool frames_;
  std::vector<std::string> heads_;  // each file's text before its Base64
  std::string end_;                 // after the last file
  std::size_t size_ = 0;
  std::size_t file_ = 0;  // the file being written
  bool head_done_ = false;
  std::int64_t at_ = 0;  // bytes of the file's content written
  bool finished_ = false;
  std::vector<char> piece_;
};

// The whole reply at once.
std::string fetch_reply(std::unique_ptr<FetchReader> page, bool frames = false);
// The entry member `"mtime_ns": n` of a file's modification time as pushed, in /list, /fetch and
// /pull replies; nothing when the pushing PC sent none.
void put_mtime(std::string& out, const std::optional<std::int64_t>& mtime_ns);

}  // namespace tavorin::server
