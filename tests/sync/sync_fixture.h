// Shared pieces of the sync tests: a temporary folder, small file helpers, a PC's settings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "../support/temp_dir.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::test {

void write_text(const std::filesystem::path& file, const std::string& content);
std::string read_text(const std::filesystem::path& file);

// A settings object for one simulated PC whose settings folder is `dir`, talking to `server`.
// No secret store: the tests never save an access key.
core::Config make_config(const std::filesystem::path& dir, const std::string& server,
                         const std::string& pc_name = "PC-test");

// Sends the log to a file of its own and returns the path; the lines are read with read_text.
std::filesystem::path capture_log(const std::filesystem::path& dir);

// The permission bits of `p`, links followed, as a number such as 0600.
unsigned mode_of(const std::filesystem::path& p);

#ifndef _WIN32
// The process's umask is `mask` while the object lives; the old one comes back after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};
#endif

}  // namespace tavorin::test
