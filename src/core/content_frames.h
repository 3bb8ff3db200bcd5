// File content as raw bytes in a reply, instead of Base64 inside JSON: a reply a client asks
// for with `Accept: application/vnd.tavorin.frames` (a server that does not know it answers
// JSON as before). Such a reply opens with FRAMES_SIGNATURE, which no JSON text can begin
// with, and is a run of records: a 4-byte big-endian length, a JSON object of that many bytes,
// and, when the object has "length": n, n bytes of content. A file's record holds what its JSON
// entry would ("path", "md5", "exec", "link", "offset") less the Base64; the last record holds
// the rest of the reply ("missing", "done") and has no "path". Nothing follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tavorin::core {

inline constexpr const char* FRAMES_TYPE = "application/vnd.tavorin.frames";
inline constexpr std::string_view FRAMES_SIGNATURE{"\x89TVF1\r\n", 7};
// The longest JSON object of a record: a path and a few members.
inline constexpr std::size_t MAX_FRAME_HEAD = 64 * 1024;

// A record's head: its length in four bytes, then the object's text.
std::string frame_head(std::string_view object_text);

// A reply that is neither JSON nor well-formed frames: a record past its bounds, a length that
// is no whole number, bytes after the last record, or a reply cut short.
struct FrameError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a reply as it arrives, in frames or (from a server that answered JSON) as JSON text.
// Content is kept raw, each file's once; `max_content` bounds any one file's content, so that a
// length the server states cannot make it take more memory than a file may have.
class FrameReader {
 public:
  explicit FrameReader(std::int64_t max_content) : max_content_(max_content) {}

  // Forgets every byte taken: a new attempt begins.
  void restart();
  // Takes the reply's next bytes. Throws FrameError.
  void take(const char* data, std::size_t n);
  // The whole reply as JSON: the JSON a server answered, or for frames the last record's
  // object with "files" set to the files' records in order. Throws FrameError for frames cut
  // short, and what parse_json throws for JSON that is not.
  Json finish();
  // Whether the reply came in frames; then content(i) is the content of the i-th file.
  bool framed() const { return framed_; }
  std::string take_content(std::size_t i);

 private:
  enum class State { signature, length, head, content, ended };
  std::int64_t max_content_;
  bool framed_ = false;
  bool decided_ = false;
  State state_ = State::signature;
  std::string text_;  // the JSON reply, or the signature or record head under way
  std::size_t want_ = 0;
  std::vector<std::string> heads_;
  std::vector<std::string> contents_;
  std::string last_;  // the last record's object text
  std::int64_t content_left_ = 0;
};

}  // namespace tavorin::core
