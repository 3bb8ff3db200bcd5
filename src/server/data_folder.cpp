// Modes of the data folder and of the database files.
#include "server/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/log.h"

namespace tavorin::server {

// Sets up private storage through direct POSIX calls: prepare_data_folder builds on
// create_private_folder and only inspects the resulting mode, while keep_private handles one file
// at a time through a descriptor.
void create_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path());
  // The mode is given at creation, so the folder is never briefly wider; EEXIST passes because
  // another process may have made it since the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the data folder", dir,
                                            std::error_code(errno, std::generic_category()));
  }
}

void prepare_data_folder(const std::filesystem::path& dir) {
  create_private_folder(dir);
  struct stat st {};
  // Any group or other bit counts: 0750 & 077 leaves 050 and warns, 0700 leaves 0. A failed stat
  // skips the warning.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    core::log::warning("The data folder " + dir.string() +
                       " can be read by other users, and it holds every synced file; chmod 700 it");
  }
}

void keep_private(const std::filesystem::path& file, bool create) {
  // With O_NOFOLLOW a symbolic link as the last component fails the open, so the chmod below
  // cannot reach its target.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) {
    if (!create && errno == ENOENT) return;
    throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  }
  // The mode passed to open affects only a newly created file; this also turns an existing 0644
  // into 0600.
  int rc = ::fchmod(fd, 0600);
  // Saved because close may overwrite errno before the message is built.
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    throw std::runtime_error("cannot make " + file.string() + " private: " + std::strerror(err));
  }
}

}  // namespace tavorin::server
