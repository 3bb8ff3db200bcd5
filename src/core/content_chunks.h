// Content-defined chunks of a file: boundaries chosen by the bytes themselves (a gear rolling
// hash over the last 64 bytes), so that a change in the middle of a file moves the boundaries
// near it only, and the chunks before and after keep their digests. Both the client and the
// server cut content this way; a file that changed sends only the chunks the other side lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.h"

namespace tavorin::core {

// No chunk is shorter than this (but the last), none longer than CHUNK_MAX_BYTES; on random
// content a chunk is about CHUNK_MIN_BYTES + 32 KiB on average.
inline constexpr std::int64_t CHUNK_MIN_BYTES = 8 * 1024;
inline constexpr std::int64_t CHUNK_MAX_BYTES = 128 * 1024;

// The largest file a push by changed blocks makes: the files' size limit.
inline constexpr std::int64_t BLOCKS_MAX_FILE_SIZE = 52428800;

struct ContentChunk {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::string md5;  // lowercase hexadecimal digest of the chunk's bytes
};

// Cuts content fed in pieces of any size: the same bytes give the same chunks however they are
// split.
class Chunker {
 public:
  Chunker();
  void take(const char* data, std::size_t n);
  // Ends the last chunk; the chunks in order, covering every byte once. Call once.
  std::vector<ContentChunk> finish();
  std::int64_t size() const { return size_; }

 private:
  void end_chunk();

  std::vector<ContentChunk> chunks_;
  std::unique_ptr<Md5> chunk_md5_;
  std::uint64_t hash_ = 0;
  std::int64_t size_ = 0;
  std::int64_t chunk_start_ = 0;
};

// The chunks of a byte string.
std::vector<ContentChunk> chunks_of(std::string_view bytes);

}  // namespace tavorin::core
