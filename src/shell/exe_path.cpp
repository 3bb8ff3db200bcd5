// get_exe_path(): the running executable (core's program_path) unless a test set another.
#include "shell/exe_path.h"

#include <mutex>

#include "core/platform.h"
#include "shell/integration.h"

namespace tavorin::shell {
namespace {

// Gives the program's path as UTF-8, or the override while one is set; a mutex shared by setter
// and getter lets several threads use both.
struct ExeOverride {
  std::mutex lock;
  std::optional<std::string> path;
};

ExeOverride& exe_override() {
  static ExeOverride o;
  return o;
}

}  // namespace

void override_exe_path(std::optional<std::string> path) {
  ExeOverride& o = exe_override();
  std::lock_guard guard(o.lock);
  o.path = std::move(path);
}

std::string get_exe_path() {
  {
    ExeOverride& o = exe_override();
    std::lock_guard guard(o.lock);
    // The copy is made while the lock is held, so a concurrent override cannot change it midway.
    if (o.path) return *o.path;
  }
  std::u8string u = core::program_path().u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tavorin::shell
