// Cross-process file locks with LockFileEx: released by the system when the process ends.
#include <windows.h>

#include <stdexcept>
#include <utility>

#include "core/lock_file.h"
#include "core/long_path.h"

namespace tavorin::core {
namespace {

// Ties a file lock to the life of an open handle. try_acquire and acquire open the file, creating
// it when absent, take an exclusive lock through lock() and hand the handle to a LockFile, whose
// destructor closes it and so gives the lock up. is_held opens without creating and probes the
// same byte, so asking leaves no file behind. The three work together only while they all lock the
// same byte range.
HANDLE open_lock(const std::filesystem::path& file, bool create) {
  HANDLE h = CreateFileW(os_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && create)
    throw std::runtime_error("Cannot open lock file " + file.string() + ": error " +
                             std::to_string(GetLastError()));
  return h;
}

bool lock(HANDLE h, bool wait) {
  // The zeroed offset and a length of 1 lock byte 0. Windows allows a lock past the end of a file,
  // so an empty lock file works.
  OVERLAPPED ov{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(h, flags, 0, 1, 0, &ov) != 0;
}

}  // namespace

std::optional<LockFile> LockFile::try_acquire(const std::filesystem::path& file) {
  HANDLE h = open_lock(file, true);
  if (!lock(h, false)) {
    CloseHandle(h);
    return std::nullopt;
  }
  return LockFile(reinterpret_cast<std::intptr_t>(h));
}

LockFile LockFile::acquire(const std::filesystem::path& file) {
  HANDLE h = open_lock(file, true);
  if (!lock(h, true)) {
    CloseHandle(h);
    throw std::runtime_error("Cannot lock " + file.string());
  }
  return LockFile(reinterpret_cast<std::intptr_t>(h));
}

bool LockFile::is_held(const std::filesystem::path& file) {
  HANDLE h = open_lock(file, false);
  // With no file to open there can be no holder, so this is an answer and not an error.
  if (h == INVALID_HANDLE_VALUE) return false;
  // A shared probe: two processes asking at once do not take each other for the holder.
  OVERLAPPED ov{};
  bool held = !LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  CloseHandle(h);  // closing drops the probe
  return held;
}

// -1 marks an object that owns no handle, so the moved-from one closes nothing.
LockFile::LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  // Without this check a self-move would close the handle and then keep its stale value.
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tavorin::core
