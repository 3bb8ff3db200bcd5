// Whole-file replacement through a flushed temporary file and a rename.
#include "core/atomic_file.h"
#include "core/error_reason.h"
#include "core/long_path.h"

#include <algorithm>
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
// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on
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

#ifdef _WIN32
constexpr std::int64_t EPOCH_TICKS = 116444736000000000ll;  // 1601 to 1970 in 100 ns ticks

// One handle does it all: the content, the time, the flush and the stamp. Each further open by
// name costs a lookup of the name and a round trip to the system, per pulled file.
WrittenBeside write_temp(const std::filesystem::path& target, const ContentPieces& content, bool,
                         FileAccess, std::optional<std::int64_t> mtime_ns) {
  WrittenBeside out;
  out.temp = temp_name_beside(target);
  HANDLE h = CreateFileW(os_path(out.temp).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw_system_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()),
                       "Cannot write " + target.string() + ": cannot create a temporary file");
  }
  auto fail = [&](const std::string& what) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    std::error_code ignored;
    std::filesystem::remove(os_path(out.temp), ignored);
    throw_system_error(std::error_code(static_cast<int>(err), std::system_category()),
                       "Cannot write " + target.string() + ": " + what);
  };
  auto write = [&](std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(h, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0) {
        fail("write failed");
      }
      done += wrote;
    }
  };
  try {
    content(write);
  } catch (const std::system_error&) {
    throw;
  } catch (...) {
    CloseHandle(h);
    std::error_code ignored;
    std::filesystem::remove(os_path(out.temp), ignored);
    throw;
  }
  // A time set on the handle is the one the file keeps: the system no longer moves it when the
  // handle closes, so the stamp read below is the file's from now on. Without a time of its
  // own the file takes the time of the write.
  FILETIME written{};
  std::int64_t ticks = -1;
  if (mtime_ns) ticks = *mtime_ns / 100 + EPOCH_TICKS;
  if (ticks >= 0) {
    written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffu);
    written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  } else {
    GetSystemTimeAsFileTime(&written);
  }
  const bool time_set = SetFileTime(h, nullptr, nullptr, &written) != 0;
  out.time_set = !mtime_ns || (ticks >= 0 && time_set);
  // No flush of a whole volume from user code: each file waits for the disk.
  if (!FlushFileBuffers(h)) fail("write failed");
  out.stamped = read_handle_stamp(h, out);
  CloseHandle(h);
  return out;
}
#else
WrittenBeside write_temp(const std::filesystem::path& target, const ContentPieces& content,
                         bool flush, FileAccess access, std::optional<std::int64_t> mtime_ns) {
  WrittenBeside out;
  out.temp = temp_name_beside(target);
  const std::filesystem::path& temp = out.temp;
  auto fail = [&](const std::string& what, int err) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    if (err) throw_system_error(err, "Cannot write " + target.string() + ": " + what);
    throw std::runtime_error("Cannot write " + target.string() + ": " + what);
  };
  // The new file takes the place of the old one: it keeps the old one's permission bits (a
  // pulled script stays executable, a settings file the user closed stays closed), never its
  // set-user-id, set-group-id or sticky bits, which would not mean the same on a new file. The
  // temporary file is created with those bits, so that it is never open to more users than the
  // result, not even before its mode is set.
  struct stat old_file {};
  const bool replaces = access != FileAccess::owner_only &&
                        ::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode);
  const mode_t kept = replaces ? old_file.st_mode & 0777 : 0666;
  const mode_t create_mode = access == FileAccess::owner_only ? 0600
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
  bool ok = true;
  int err = 0;
  try {
    content([&](std::string_view bytes) {
      if (ok && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        ok = false;
        err = errno;
      }
    });
  } catch (...) {
    std::fclose(f);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw;
  }
  ok = (flush ? flush_to_disk(f) : std::fflush(f) == 0) && ok;
  if (!ok) err = errno;
  if (ok && mtime_ns) {
    constexpr std::int64_t NS = 1000000000;
    std::int64_t sec = *mtime_ns / NS;
    std::int64_t nsec = *mtime_ns % NS;
    if (nsec < 0) {  // before 1970: the nanoseconds still count forward
      nsec += NS;
      --sec;
    }
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = static_cast<long>(nsec);
    out.time_set = ::futimens(fileno(f), times) == 0;
  }
  struct stat st {};
  if (ok && ::fstat(fileno(f), &st) == 0) {
    out.stamped = true;
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.file_id = static_cast<std::uint64_t>(st.st_ino);
    out.executable = (st.st_mode & S_IXUSR) != 0;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) fail("write failed", err);
  return out;
}
#endif

void write_replacing(const std::filesystem::path& target, std::string_view content, bool flush,
                     FileAccess access) {
  const std::filesystem::path temp =
      write_temp(target, [content](const ContentWriter& write) { write(content); }, flush, access,
                 {})
          .temp;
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

WrittenBeside write_beside_unflushed(const std::filesystem::path& target, std::string_view content,
                                     FileAccess access, std::optional<std::int64_t> mtime_ns) {
  return write_temp(
      target, [content](const ContentWriter& write) { write(content); }, false, access, mtime_ns);
}

WrittenBeside write_beside_unflushed(const std::filesystem::path& target,
                                     const ContentPieces& content, FileAccess access,
                                     std::optional<std::int64_t> mtime_ns) {
  return write_temp(target, content, false, access, mtime_ns);
}

#ifdef _WIN32
bool read_handle_stamp(void* handle, WrittenBeside& into) {
  // The file index from FileInternalInformation rather than GetFileInformationByHandle, which
  // also asks the volume for its serial number on every call.
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK status{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      NtQueryInformationFile(handle, &status, &internal, sizeof internal, FileInternalInformation) <
          0) {
    return false;
  }
  into.size = static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
  into.mtime_ns = (static_cast<std::int64_t>(basic.LastWriteTime.QuadPart) - EPOCH_TICKS) * 100;
  into.file_id = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}
#endif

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
