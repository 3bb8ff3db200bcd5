// Whole-file replacement through a flushed temporary file and a rename.
#include "core/atomic_file.h"
#include "core/error_reason.h"
#include "core/long_path.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavorin::core {

std::filesystem::path temp_name_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream name;
  name << TEMP_FILE_PREFIX << std::hex << rng() << '-' << counter++;
  return target.parent_path() / name.str();
}

namespace {

bool flush_to_disk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return ::fsync(fileno(f)) == 0;
#endif
}

void sync_folder(const std::filesystem::path& folder) {
#ifndef _WIN32
  // Makes the rename itself durable; a folder that cannot be opened is no failure of the save.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)folder;
#endif
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  if (!name.starts_with(TEMP_FILE_PREFIX)) return false;
  name.remove_prefix(TEMP_FILE_PREFIX.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (i == dash ? c != '-' : !hex) return false;
  }
  return true;
}

namespace {

std::filesystem::path write_temp(const std::filesystem::path& target, std::string_view content,
                                 bool flush, FileAccess access) {
  const std::filesystem::path temp = temp_name_beside(target);
  auto fail = [&](const std::string& what, int err) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    if (err) throw_system_error(err, "Cannot write " + target.string() + ": " + what);
    throw std::runtime_error("Cannot write " + target.string() + ": " + what);
  };
#ifdef _WIN32
  (void)access;
  std::FILE* f = _wfopen(os_path(temp).c_str(), L"wb");
  if (!f) fail("cannot create a temporary file", errno);
#else
  // The new file takes the place of the old one: it keeps the old one's permission bits (a
  // pulled script stays executable, a settings file the user closed stays closed), never its
  // set-user-id, set-group-id or sticky bits, which would not mean the same on a new file. The
  // temporary file is created with those bits, so that it is never open to more users than the
  // result, not even before its mode is set.
  struct stat old_file {};
  const bool replaces = access != FileAccess::owner_only &&
                        ::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode);
  const mode_t kept = replaces ? old_file.st_mode & 0777 : 0666;
  const mode_t create_mode = access == FileAccess::owner_only   ? 0600
                             : access == FileAccess::executable ? kept | 0111
                                                                : kept;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) fail("cannot create a temporary file", errno);
  if (access == FileAccess::owner_only) {
    // Exactly 0600 whatever the umask, so that the owner can still write it.
    ::fchmod(fd, 0600);
  } else if (replaces) {
    // The umask took bits of the old mode away; only the execute bits it allows are added.
    struct stat made {};
    mode_t mode = kept;
    if (access == FileAccess::executable && ::fstat(fd, &made) == 0) mode |= made.st_mode & 0111;
    ::fchmod(fd, mode);
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    fail("cannot create a temporary file", err);
  }
#endif
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  int err = errno;
#ifdef _WIN32
  flush = true;  // no flush of a whole volume from user code: each file waits for the disk
#endif
  ok = (flush ? flush_to_disk(f) : std::fflush(f) == 0) && ok;
  if (!ok) err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) fail("write failed", err);
  return temp;
}

void write_replacing(const std::filesystem::path& target, std::string_view content, bool flush,
                     FileAccess access) {
  const std::filesystem::path temp = write_temp(target, content, flush, access);
  std::error_code ec;
  std::filesystem::rename(os_path(temp), os_path(target), ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(os_path(temp), ignored);
    throw_system_error(ec, "Cannot write " + target.string() + ": rename failed");
  }
  if (flush) sync_folder(target.parent_path());
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           FileAccess access) {
  write_replacing(target, content, true, access);
}

void write_file_atomically_unflushed(const std::filesystem::path& target, std::string_view content,
                                     FileAccess access) {
  write_replacing(target, content, false, access);
}

std::filesystem::path write_beside_unflushed(const std::filesystem::path& target,
                                             std::string_view content, FileAccess access) {
  return write_temp(target, content, false, access);
}

void flush_writes(const std::filesystem::path& folder) {
#ifndef _WIN32
  // One flush of the file system for a whole run of files: a flush per file costs ten times
  // the writes themselves.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return;  // nothing was written there
  if (fd < 0) throw_system_error(errno, "Cannot open " + folder.string());
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw_system_error(err, "Cannot flush " + folder.string());
#else
  (void)folder;
#endif
}

void append_file_durably(const std::filesystem::path& file, std::string_view content,
                         FileAccess access) {
#ifdef _WIN32
  (void)access;
  std::FILE* f = _wfopen(os_path(file).c_str(), L"ab");
#else
  const mode_t create_mode = access == FileAccess::owner_only ? 0600 : 0666;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, create_mode);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "ab");
  if (fd >= 0 && !f) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
#endif
  if (!f) throw_system_error(errno, "Cannot open " + file.string());
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = flush_to_disk(f) && ok;
  int err = errno;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) throw_system_error(err, "Cannot append to " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(os_path(file), std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + file.string());
  // istream::read turns a failed read into badbit; `out << in.rdbuf()` would instead hand back
  // what came before the error as if it were the whole file.
  std::string content;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec) content.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || !in.eof()) throw std::runtime_error("Cannot read " + file.string());
  return content;
}

}  // namespace tavorin::core
