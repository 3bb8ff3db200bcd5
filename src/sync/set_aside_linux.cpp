// Moving aside on Linux: renameat2 without replacement, and a write lease as the proof that no
// other program has a file open.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sync/path_text.h"
#include "sync/set_aside.h"

namespace tavorin::sync {

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link is made only under a free name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  throw std::runtime_error("cannot rename " + utf8_text(from) + " to " + utf8_text(to) + ": " +
                           std::strerror(err));
}

namespace {

// Whether a process other than this one has the file open, by its descriptors in /proc. Only
// processes of this user can be seen, and only they could write the user's own file.
bool open_elsewhere(const struct stat& file) {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator proc("/proc", ec), end; !ec && proc != end;
       proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fds(proc->path() / "fd", fd_ec), fd_end;
         !fd_ec && fds != fd_end; fds.increment(fd_ec)) {
      struct stat held = {};
      if (::stat(fds->path().c_str(), &held) == 0 && held.st_ino == file.st_ino &&
          held.st_dev == file.st_dev) {
        return true;
      }
    }
  }
  return ec.value() != 0;  // a /proc that cannot be read tells nothing: taken as open
}

}  // namespace

bool remove_if_unused(const std::filesystem::path& file, const FileStamp& checked) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The kernel grants a write lease only while this is the one open description of the file;
  // while it is held, another open waits for it. No owner is set, so a breaking open sends this
  // process no signal. Where no lease is to be had (a file system without them, leases turned
  // off) the descriptors of the user's other processes are looked through instead; no thread of
  // this program writes a file that a sync replaces.
  const bool leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  const int lease_error = leased ? 0 : errno;
  struct stat held = {}, named = {};
  const bool same = ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                    held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  const bool unused =
      leased || (lease_error != EAGAIN && lease_error != EBUSY && same && !open_elsewhere(held));
  const std::int64_t mtime =
      static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec;
  bool removed = false;
  if (unused && same && static_cast<std::uint64_t>(held.st_ino) == checked.file_id &&
      static_cast<std::int64_t>(held.st_size) == checked.size && mtime == checked.mtime_ns) {
    removed = ::unlink(file.c_str()) == 0;
  }
  if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return removed;
}

}  // namespace tavorin::sync
