// An advisory lock on a file, held across processes (open-file-description locks on Linux,
// LockFileEx on Windows).
// The lock goes with the process: a crash or a kill releases it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavorin::core {

class LockFile {
 public:
  // Takes the lock if no process holds it; no value when another does. Creates the file.
  // Throws std::runtime_error when the file cannot be opened.
  static std::optional<LockFile> try_acquire(const std::filesystem::path& file);
  // Waits until the lock is free, then takes it.
  static LockFile acquire(const std::filesystem::path& file);
  // Whether some process (this one included) holds the lock right now. Asking takes nothing
  // (Windows: a shared probe, which only an exclusive taker at that instant can notice).
  static bool is_held(const std::filesystem::path& file);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// The lock files of a settings directory.
inline constexpr const char* SYNC_LOCK_FILE = "sync.lock";  // held by every sync job
inline constexpr const char* APP_LOCK_FILE = "app.lock";    // held while the desktop app runs

}  // namespace tavorin::core
