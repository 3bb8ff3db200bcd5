// Cross-process file locks with flock(2): released by the kernel when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/lock_file.h"

namespace tavorin {
namespace {

int open_lock(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot open lock file " + file.string() + ": " +
                             std::strerror(errno));
  return fd;
}

}  // namespace

std::optional<LockFile> LockFile::try_acquire(const std::filesystem::path& file) {
  int fd = open_lock(file);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return LockFile(fd);
}

LockFile LockFile::acquire(const std::filesystem::path& file) {
  int fd = open_lock(file);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      throw std::runtime_error("Cannot lock " + file.string() + ": " + std::strerror(err));
    }
  }
  return LockFile(fd);
}

bool LockFile::is_held(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;  // never created: nobody holds it
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // closing drops a lock taken just now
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

}  // namespace tavorin
