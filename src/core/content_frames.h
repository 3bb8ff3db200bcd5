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

// A record's head as an object. Throws FrameError: a head that is no JSON object.
Json parse_frame_head(std::string_view text);
// The "length" of content a file's record states, 0 to `max_content`. Throws FrameError.
std::int64_t frame_content_length(const Json& head, std::int64_t max_content);

// What is wrong with the form of a run of records.
enum class FrameFault {
  none,
  signature,         // the bytes do not open with FRAMES_SIGNATURE
  record_length,     // a record states 0 bytes or more than MAX_FRAME_HEAD (record_length())
  after_last,        // bytes after the last record
  cut_in_signature,  // the bytes end before the signature is whole
  cut_in_record,     // ... within a record's length or head, or between records
  cut_in_content,    // ... within a file's content (content_left() of it did not come)
};

// Reads the form of a run of records as it arrives, in pieces of any size: the signature, then
// each record's length, head and content. What a head means is for its reader, who, told the
// head's text, answers how many bytes of content follow it or that it was the last record.
class FrameScanner {
 public:
  // A head's answer: the record was the last; any byte after it is a fault.
  static constexpr std::int64_t LAST_RECORD = -1;

  class Records {
   public:
    // A record's whole head, the object's text, which may be moved from. Answers the length of
    // the content that follows, or LAST_RECORD.
    virtual std::int64_t head(std::string& text) = 0;
    // The next bytes of the content of the record whose head came last.
    virtual void content(std::string_view bytes) = 0;
    // All of that content has come (at once after the head for a length of 0).
    virtual void content_end() {}

   protected:
    ~Records() = default;
  };

  // Takes the next bytes, telling `records` of each head and of content as it comes. The first
  // fault stops the reading, and every later call returns it again. What `records` throws
  // goes through.
  [[nodiscard]] FrameFault take(std::string_view bytes, Records& records);
  // Whether the bytes taken make a whole run: none, or where they were cut short.
  [[nodiscard]] FrameFault finish() const;
  // Forgets every byte taken.
  void restart() { *this = FrameScanner(); }

  // After a record_length fault, the length that record stated.
  std::uint32_t record_length() const { return record_length_; }
  // The bytes of the current record's content still to come.
  std::int64_t content_left() const { return content_left_; }

 private:
  enum class State { signature, length, head, content, ended };
  State state_ = State::signature;
  FrameFault fault_ = FrameFault::none;
  std::size_t got_ = 0;  // bytes of the signature or of the length under way
  std::uint32_t record_length_ = 0;
  std::string head_;
  std::int64_t content_left_ = 0;
};

// Reads a reply as it arrives, in frames or (from a server that answered JSON) as JSON text.
// Content is kept raw, each file's once; `max_content` bounds any one file's content, so that a
// length the server states cannot make it take more memory than a file may have.
class FrameReader : FrameScanner::Records {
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
  std::int64_t head(std::string& text) override;
  void content(std::string_view bytes) override { contents_.back().append(bytes); }

  std::int64_t max_content_;
  bool framed_ = false;
  bool decided_ = false;
  FrameScanner scanner_;
  std::string json_;  // the reply, when it is JSON
  std::vector<std::string> heads_;
  std::vector<std::string> contents_;
  std::string last_;  // the last record's object text
};

}  // namespace tavorin::core
