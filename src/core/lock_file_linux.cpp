// Cross-process file locks with open-file-description locks (fcntl F_OFD_*): released by the
// kernel when the process ends, and, unlike flock, queryable without taking them, so that two
// processes asking at once whether a lock is held never see each other's question as a holder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/lock_file.h"

namespace tavorin::core {
namespace {

int open_lock(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot open lock file " + file.string() + ": " +
                             std::strerror(errno));
  return fd;
}

struct flock whole_file(short type) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end, however long the file grows
  return lk;
}

}  // namespace

std::optional<LockFile> LockFile::try_acquire(const std::filesystem::path& file) {
  int fd = open_lock(file);
  struct flock lk = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return LockFile(fd);
}

LockFile LockFile::acquire(const std::filesystem::path& file) {
  int fd = open_lock(file);
  struct flock lk = whole_file(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLKW, &lk) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      throw std::runtime_error("Cannot lock " + file.string() + ": " + std::strerror(err));
    }
  }
  return LockFile(fd);
}

bool LockFile::is_held(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never created: nobody holds it
  struct flock lk = whole_file(F_WRLCK);
  bool held = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

LockFile::LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tavorin::core
