// An unnamed file (O_TMPFILE), or where the file system has none a named one removed at once.
#include "server/staging_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tavorin::server {

namespace {

// Takes the error code from errno, so errno must still hold the failed call's value, or be set by
// hand first.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

StagingFile::StagingFile(const std::filesystem::path& folder) {
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These codes mean O_TMPFILE is not supported here; any other, such as ENOSPC, goes straight to
  // fail().
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = (folder / "staging.XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the data reachable until the destructor closes it.
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) fail("cannot make a staging file in " + folder.string());
}

StagingFile::~StagingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void StagingFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may be short: with size_ 100 and 10 bytes, writing 6 moves size_ to 106 and the last
    // 4 go there.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write a staging file");
    }
    size_ += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void StagingFile::read(std::int64_t offset, char* out, std::size_t n) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read a staging file");
    }
    // End of file sets no errno, and without this exit the loop would never end.
    if (got == 0) {
      errno = EIO;
      fail("a staging file is shorter than what was written to it");
    }
    out += got;
    offset += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace tavorin::server
