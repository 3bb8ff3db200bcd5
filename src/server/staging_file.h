// Bytes of a request held on disk while the request is read, so that a large upload costs the
// server a piece of memory rather than its size. The file has no name (or loses it at once):
// nothing of it outlives the request or a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavorin::server {

class StagingFile {
 public:
  // A new empty file in `folder`. Throws std::system_error when none can be made.
  explicit StagingFile(const std::filesystem::path& folder);
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  std::int64_t size() const { return size_; }
  // Adds `bytes` at the end. Throws std::system_error (ENOSPC for a full disk).
  void append(std::string_view bytes);
  // Copies `n` bytes from `offset` into `out`; the range must lie within what was appended.
  // Throws std::system_error.
  void read(std::int64_t offset, char* out, std::size_t n) const;

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// A range of a staging file: the content of one file of a request.
struct StagedBytes {
  const StagingFile* file = nullptr;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

}  // namespace tavorin::server
