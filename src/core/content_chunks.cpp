// The gear hash and the cutting rule of content-defined chunks.
#include "core/content_chunks.h"

#include <algorithm>
#include <array>
#include <memory>

namespace tavorin::core {
namespace {

// 64-bit gear values from a fixed seed (splitmix64): every build of every side cuts alike.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x7461766f72696e31ULL;
  for (std::uint64_t& g : gear) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    g = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// A boundary where the top 15 bits of the hash are zero: one position in 32 KiB. The top bits
// are the ones that depend on all of the last 64 bytes (each byte's value is shifted up one
// bit per byte that follows it).
constexpr std::uint64_t CUT_MASK = 0xfffe000000000000ULL;
// The hash depends on the last 64 bytes only, so the bytes of a chunk before its last 64 ahead
// of the minimum need not be hashed.
constexpr std::int64_t WINDOW = 64;

}  // namespace

Chunker::Chunker() : chunk_md5_(std::make_unique<Md5>()) {}

void Chunker::end_chunk() {
  chunks_.push_back({chunk_start_, size_ - chunk_start_, chunk_md5_->hex_digest()});
  chunk_md5_ = std::make_unique<Md5>();
  chunk_start_ = size_;
  hash_ = 0;
}

void Chunker::take(const char* data, std::size_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < n) {
    // The run of bytes up to the next possible boundary (or the end of this piece) is digested
    // at once; the gear hash looks only at the positions where it can matter.
    const std::int64_t in_chunk = size_ - chunk_start_;
    const std::size_t begin = i;
    if (in_chunk < CHUNK_MIN_BYTES - WINDOW) {
      const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(
          CHUNK_MIN_BYTES - WINDOW - in_chunk, static_cast<std::int64_t>(n - i)));
      i += skip;
      size_ += static_cast<std::int64_t>(skip);
      chunk_md5_->update(bytes + begin, skip);
      continue;
    }
    bool cut = false;
    std::int64_t at = in_chunk;
    while (i < n) {
      hash_ = (hash_ << 1) + GEAR[bytes[i]];
      ++i;
      ++at;
      if ((at >= CHUNK_MIN_BYTES && (hash_ & CUT_MASK) == 0) || at >= CHUNK_MAX_BYTES) {
        cut = true;
        break;
      }
    }
    chunk_md5_->update(bytes + begin, i - begin);
    size_ += static_cast<std::int64_t>(i - begin);
    if (cut) end_chunk();
  }
}

std::vector<ContentChunk> Chunker::finish() {
  if (size_ > chunk_start_) end_chunk();
  return std::move(chunks_);
}

std::vector<ContentChunk> chunks_of(std::string_view bytes) {
  Chunker chunker;
  chunker.take(bytes.data(), bytes.size());
  return chunker.finish();
}

}  // namespace tavorin::core
