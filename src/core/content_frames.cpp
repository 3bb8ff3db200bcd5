// Records of raw file content: written by the server, read by the client as they arrive.
#include "core/content_frames.h"

#include <algorithm>

#include "core/json_text.h"

namespace tavorin::core {

// Puts the length of the text before it as four bytes, highest first, which is how FrameScanner
// reads it back: 300 bytes of text give 00 00 01 2c. The signature and the raw content after the
// record are left to the caller.
std::string frame_head(std::string_view object_text) {
  const auto n = static_cast<std::uint32_t>(object_text.size());
  std::string out;
  out.reserve(4 + object_text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += object_text;
  return out;
}

Json parse_frame_head(std::string_view text) {
  Json head;
  try {
    head = parse_json(text);
  } catch (const std::exception& e) {
    // Turned into a FrameError so that a caller meets one type of exception for any malformed
    // record.
    throw FrameError(std::string("a record that is not JSON: ") + e.what());
  }
  if (!head.is_object()) throw FrameError("a record that is not a JSON object");
  return head;
}

std::int64_t frame_content_length(const Json& head, std::int64_t max_content) {
  const auto length = head.find("length");
  // The order of the tests matters: the value is read as a number only once it is known to be
  // there and to be an integer. The upper limit counts as allowed.
  if (length == head.end() || !length->is_number_integer() || length->get<std::int64_t>() < 0 ||
      length->get<std::int64_t>() > max_content)
    throw FrameError("a file's record without a length of 0 to " + std::to_string(max_content) +
                     " bytes");
  return length->get<std::int64_t>();
}

// A state machine that may stop after any byte: whatever is half read stays in the members, and
// the next call goes on from there. The order is signature, then length, head and content for each
// record, until a head is declared the last. A fault is kept, so later calls read nothing and
// return it again.
FrameFault FrameScanner::take(std::string_view in, Records& records) {
  while (!in.empty() && fault_ == FrameFault::none) {
    switch (state_) {
      case State::signature: {
        // Checked byte by byte, so that a body of another form is refused at its first byte.
        const std::size_t k = std::min(in.size(), FRAMES_SIGNATURE.size() - got_);
        if (in.substr(0, k) != FRAMES_SIGNATURE.substr(got_, k)) {
          fault_ = FrameFault::signature;
          break;
        }
        in.remove_prefix(k);
        got_ += k;
        if (got_ == FRAMES_SIGNATURE.size()) {
          // got_ counts the signature's bytes and then those of the length, so it must go back to
          // 0 between them. record_length_ is built by shifting and must start from 0 for each
          // record.
          got_ = 0;
          record_length_ = 0;
          state_ = State::length;
        }
        break;
      }
      case State::length: {
        while (got_ < 4 && !in.empty()) {
          record_length_ = (record_length_ << 8) | static_cast<unsigned char>(in.front());
          in.remove_prefix(1);
          ++got_;
        }
        // The piece ran out inside the length; got_ and record_length_ keep the part already read.
        if (got_ < 4) break;
        got_ = 0;
        // Refused before any of the head is gathered, so head_ never grows beyond MAX_FRAME_HEAD.
        if (record_length_ == 0 || record_length_ > MAX_FRAME_HEAD) {
          fault_ = FrameFault::record_length;
          break;
        }
        head_.clear();
        state_ = State::head;
        break;
      }
      case State::head: {
        const std::size_t k = std::min<std::size_t>(in.size(), record_length_ - head_.size());
        head_.append(in.substr(0, k));
        in.remove_prefix(k);
        if (head_.size() < record_length_) break;
        // The receiver answers with the number of content bytes that follow, or LAST_RECORD. It
        // may move the text out of head_, which is why head_ is cleared afterwards and not used
        // again.
        content_left_ = records.head(head_);
        head_.clear();
        if (content_left_ == LAST_RECORD) {
          content_left_ = 0;
          state_ = State::ended;
        } else if (content_left_ == 0) {
          // An empty file has no content bytes, so its end is reported here without any call of
          // content.
          records.content_end();
          record_length_ = 0;
          state_ = State::length;
        } else {
          state_ = State::content;
        }
        break;
      }
      case State::content: {
        const auto k = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(in.size()), content_left_));
        // The receiver gets a view into the caller's own piece, so it must copy what it wants to
        // keep.
        records.content(in.substr(0, k));
        in.remove_prefix(k);
        content_left_ -= static_cast<std::int64_t>(k);
        if (content_left_ == 0) {
          records.content_end();
          record_length_ = 0;
          state_ = State::length;
        }
        break;
      }
      case State::ended:
        // The loop runs only while bytes are left, so a body that stops right after its last
        // record never gets here.
        fault_ = FrameFault::after_last;
        break;
    }
  }
  return fault_;
}

FrameFault FrameScanner::finish() const {
  if (fault_ != FrameFault::none) return fault_;
  switch (state_) {
    case State::signature:
      return FrameFault::cut_in_signature;
    // Stopping between two records counts as cut short too, because only the last record ends a
    // body properly.
    case State::length:
    case State::head:
      return FrameFault::cut_in_record;
    case State::content:
      return FrameFault::cut_in_content;
    case State::ended:
      break;
  }
  return FrameFault::none;
}

void FrameReader::restart() {
  framed_ = decided_ = false;
  scanner_.restart();
  json_.clear();
  heads_.clear();
  contents_.clear();
  last_.clear();
}

// Called by the scanner for each record. One without "path" is the last and holds the rest of the
// reply; any other describes a file. heads_ and contents_ grow together, so the same index means
// the same file in both.
std::int64_t FrameReader::head(std::string& text) {
  const Json head = parse_frame_head(text);
  if (!head.contains("path")) {
    last_ = std::move(text);
    return FrameScanner::LAST_RECORD;
  }
  const std::int64_t length = frame_content_length(head, max_content_);
  heads_.push_back(std::move(text));
  contents_.emplace_back();
  // The length was checked against max_content_ just above, so a record cannot make this reserve
  // more than that.
  contents_.back().reserve(static_cast<std::size_t>(length));
  return length;
}

namespace {

// A fault of the form in the reply's own words.
std::string reply_fault(FrameFault fault, const FrameScanner& scanner) {
  switch (fault) {
    case FrameFault::signature:
      return "a reply that opens with no known form";
    case FrameFault::record_length:
      return "a record of " + std::to_string(scanner.record_length()) + " bytes";
    case FrameFault::after_last:
      return "bytes after the last record";
    case FrameFault::none:
    case FrameFault::cut_in_signature:
    case FrameFault::cut_in_record:
    case FrameFault::cut_in_content:
      break;
  }
  return "the reply is cut short";
}

}  // namespace

// The first byte of the reply decides its form once, and empty pieces before it decide nothing.
// Plain JSON is only gathered here and parsed in finish.
void FrameReader::take(const char* data, std::size_t n) {
  std::string_view in(data, n);
  if (!decided_ && !in.empty()) {
    decided_ = true;
    framed_ = static_cast<unsigned char>(in.front()) ==
              static_cast<unsigned char>(FRAMES_SIGNATURE.front());
  }
  if (!framed_) {
    json_.append(in);
    return;
  }
  if (const FrameFault fault = scanner_.take(in, *this); fault != FrameFault::none)
    throw FrameError(reply_fault(fault, scanner_));
}

Json FrameReader::finish() {
  if (!framed_) return parse_json(json_);
  if (const FrameFault fault = scanner_.finish(); fault != FrameFault::none)
    throw FrameError(reply_fault(fault, scanner_));
  // The last record is the reply object itself. The file records go into its "files" in the order
  // they arrived, so that entry i there belongs to take_content(i).
  Json reply = parse_json(last_);
  Json files = Json::array();
  for (const std::string& head : heads_) files.push_back(parse_json(head));
  reply["files"] = std::move(files);
  return reply;
}

// Moves the content out instead of copying it, so ask for each file once. A plain JSON reply has
// no contents here, and any index throws.
std::string FrameReader::take_content(std::size_t i) {
  if (i >= contents_.size()) throw FrameError("no content for that file");
  return std::move(contents_[i]);
}

}  // namespace tavorin::core
