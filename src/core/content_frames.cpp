// Records of raw file content: written by the server, read by the client as they arrive.
#include "core/content_frames.h"

#include <algorithm>

#include "core/json_text.h"

namespace tavorin::core {

std::string frame_head(std::string_view object_text) {
  const auto n = static_cast<std::uint32_t>(object_text.size());
  std::string out;
  out.reserve(4 + object_text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += object_text;
  return out;
}

void FrameReader::restart() {
  framed_ = decided_ = false;
  state_ = State::signature;
  text_.clear();
  want_ = 0;
  heads_.clear();
  contents_.clear();
  last_.clear();
  content_left_ = 0;
}

void FrameReader::take(const char* data, std::size_t n) {
  std::string_view in(data, n);
  if (!decided_ && !in.empty()) {
    decided_ = true;
    framed_ = static_cast<unsigned char>(in.front()) ==
              static_cast<unsigned char>(FRAMES_SIGNATURE.front());
  }
  if (!framed_) {
    text_.append(in);
    return;
  }
  while (!in.empty()) {
    switch (state_) {
      case State::signature: {
        const std::size_t k = std::min(in.size(), FRAMES_SIGNATURE.size() - text_.size());
        text_.append(in.substr(0, k));
        in.remove_prefix(k);
        if (text_.size() == FRAMES_SIGNATURE.size()) {
          if (text_ != FRAMES_SIGNATURE) throw FrameError("a reply that opens with no known form");
          text_.clear();
          state_ = State::length;
        }
        break;
      }
      case State::length: {
        const std::size_t k = std::min(in.size(), 4 - text_.size());
        text_.append(in.substr(0, k));
        in.remove_prefix(k);
        if (text_.size() < 4) break;
        want_ = 0;
        for (char c : text_) want_ = (want_ << 8) | static_cast<unsigned char>(c);
        text_.clear();
        if (want_ == 0 || want_ > MAX_FRAME_HEAD)
          throw FrameError("a record of " + std::to_string(want_) + " bytes");
        state_ = State::head;
        break;
      }
      case State::head: {
        const std::size_t k = std::min(in.size(), want_ - text_.size());
        text_.append(in.substr(0, k));
        in.remove_prefix(k);
        if (text_.size() < want_) break;
        Json head;
        try {
          head = parse_json(text_);
        } catch (const std::exception& e) {
          throw FrameError(std::string("a record that is not JSON: ") + e.what());
        }
        if (!head.is_object()) throw FrameError("a record that is not a JSON object");
        if (!head.contains("path")) {
          last_ = std::move(text_);
          text_.clear();
          state_ = State::ended;
          break;
        }
        const auto length = head.find("length");
        if (length == head.end() || !length->is_number_integer() ||
            length->get<std::int64_t>() < 0 || length->get<std::int64_t>() > max_content_)
          throw FrameError("a file's record without a length of 0 to " +
                           std::to_string(max_content_) + " bytes");
        content_left_ = length->get<std::int64_t>();
        heads_.push_back(std::move(text_));
        text_.clear();
        contents_.emplace_back();
        contents_.back().reserve(static_cast<std::size_t>(content_left_));
        state_ = content_left_ > 0 ? State::content : State::length;
        break;
      }
      case State::content: {
        const auto k = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(in.size()), content_left_));
        contents_.back().append(in.substr(0, k));
        in.remove_prefix(k);
        content_left_ -= static_cast<std::int64_t>(k);
        if (content_left_ == 0) state_ = State::length;
        break;
      }
      case State::ended:
        throw FrameError("bytes after the last record");
    }
  }
}

Json FrameReader::finish() {
  if (!framed_) return parse_json(text_);
  if (state_ != State::ended) throw FrameError("the reply is cut short");
  Json reply = parse_json(last_);
  Json files = Json::array();
  for (const std::string& head : heads_) files.push_back(parse_json(head));
  reply["files"] = std::move(files);
  return reply;
}

std::string FrameReader::take_content(std::size_t i) {
  if (i >= contents_.size()) throw FrameError("no content for that file");
  return std::move(contents_[i]);
}

}  // namespace tavorin::core
