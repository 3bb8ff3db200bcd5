// The replies of /list and /fetch, written by hand in one pass; /fetch's piece by piece.
#include "server/file_listing.h"

#include <algorithm>

#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"

namespace tavorin::server {

namespace {

void put_text(std::string& out, const std::string& text) {
  out += core::json_compact_ascii(core::Json(text));
}

}  // namespace

void put_mtime(std::string& out, const std::optional<std::int64_t>& mtime_ns) {
  // Only when the pushing PC sent it: a reply without it leaves the time to the writing PC.
  if (!mtime_ns) return;
  out += ", \"mtime_ns\": ";
  out += std::to_string(*mtime_ns);
}

std::string list_reply(const ListPage& page, bool with_folders) {
  std::string out = "{\"files\": [";
  bool first = true;
  for (const ListedFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    put_text(out, f.path);
    out += ", \"md5\": ";
    put_text(out, f.md5);
    out += ", \"size\": ";
    out += std::to_string(f.size);
    // Only for a link: a client that does not know the member takes the entry for the file
    // the link points to, as it always did.
    if (!f.link.empty()) {
      out += ", \"link\": ";
      put_text(out, f.link);
    }
    put_mtime(out, f.mtime_ns);
    if (f.folder) out += ", \"folder\": true";
    out += "}";
  }
  out += "], \"has_more\": ";
  out += page.has_more ? "true" : "false";
  out += ", \"next_after\": ";
  put_text(out, page.files.empty() ? std::string() : page.files.back().path);
  if (with_folders) out += ", \"folders\": true";
  out += ", \"generation\": ";
  out += std::to_string(page.generation);
  out += "}";
  return out;
}

namespace {

std::size_t base64_size(std::int64_t bytes) {
  return static_cast<std::size_t>((bytes + 2) / 3 * 4);
}

}  // namespace

FetchReplyWriter::FetchReplyWriter(std::unique_ptr<FetchReader> page, bool frames)
    : page_(std::move(page)), frames_(frames) {
  bool first = true;
  for (const FetchedFile& f : page_->files) {
    std::string head = frames_ ? "{" : first ? "{\"files\": [{" : "\"}, {";
    first = false;
    head += "\"path\": ";
    put_text(head, f.path);
    head += ", \"md5\": ";
    put_text(head, f.md5);
    if (f.executable) head += ", \"exec\": true";
    if (!f.link.empty()) {
      head += ", \"link\": ";
      put_text(head, f.link);
    }
    put_mtime(head, f.mtime_ns);
    // A tail has a member of its own name, so that no reader can take it for the whole file.
    if (f.offset > 0) {
      head += ", \"offset\": ";
      head += std::to_string(f.offset);
      if (!frames_) head += ", \"tail_b64\": \"";
    } else if (!frames_) {
      head += ", \"content_b64\": \"";
    }
    if (frames_) {
      head += ", \"length\": " + std::to_string(f.length) + "}";
      head = core::frame_head(head);
      if (heads_.empty()) head.insert(0, core::FRAMES_SIGNATURE);
    }
    size_ += head.size() + (frames_ ? static_cast<std::size_t>(f.length) : base64_size(f.length));
    heads_.push_back(std::move(head));
  }
  end_ = frames_ ? "{" : page_->files.empty() ? "{\"files\": [], " : "\"}], ";
  end_ += "\"missing\": [";
  first = true;
  for (const std::string& path : page_->missing) {
    if (!first) end_ += ", ";
    first = false;
    put_text(end_, path);
  }
  end_ += "], \"done\": ";
  end_ += std::to_string(page_->done);
  end_ += "}";
  if (frames_) {
    end_ = core::frame_head(end_);
    if (page_->files.empty()) end_.insert(0, core::FRAMES_SIGNATURE);
  }
  size_ += end_.size();
}

bool FetchReplyWriter::next(std::string& out) {
  if (finished_) return false;
  if (file_ == page_->files.size()) {
    out += end_;
    finished_ = true;
    return true;
  }
  if (!head_done_) {
    out += heads_[file_];
    head_done_ = true;
    return true;
  }
  const std::int64_t length = page_->files[file_].length;
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(PIECE_BYTES), length - at_));
  if (n > 0) {
    piece_.resize(PIECE_BYTES);
    page_->read(file_, at_, piece_.data(), n);
    if (frames_) {
      out.append(piece_.data(), n);
    } else {
      // Pieces of a multiple of three bytes: their Base64 strung together is the whole's.
      out += core::base64_encode(std::string_view(piece_.data(), n));
    }
    at_ += static_cast<std::int64_t>(n);
  }
  if (at_ == length) {
    ++file_;
    head_done_ = false;
    at_ = 0;
  }
  return true;
}

std::string FetchReplyWriter::sample(std::size_t bytes) {
  if (page_->files.empty()) return "";
  std::string raw(static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bytes),
                                                                  page_->files[0].length)),
                  '\0');
  page_->read(0, 0, raw.data(), raw.size());
  return frames_ ? raw : core::base64_encode(raw);
}

std::string fetch_reply(std::unique_ptr<FetchReader> page, bool frames) {
  FetchReplyWriter writer(std::move(page), frames);
  std::string out;
  out.reserve(writer.size());
  while (writer.next(out)) {
  }
  return out;
}

}  // namespace tavorin::server
