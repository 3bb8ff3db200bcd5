// Folders created with the owner's bits alone, top down, and files closed to other users.
#include "core/private_files.h"

#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace tavorin::core {

void create_private_folders(const fs::path& dir) {
#ifdef _WIN32
  fs::create_directories(dir);
#else
  // The missing folders, innermost first; each is made with its mode, never opened wider first.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    const int err = errno;
    // Made meanwhile by another writer: what counts is that it is a folder.
    if (err == EEXIST && fs::is_directory(*it, ec)) continue;
    throw fs::filesystem_error("cannot create folder", *it,
                               std::error_code(err, std::generic_category()));
  }
  if (!fs::is_directory(dir, ec)) {
    throw fs::filesystem_error("cannot create folder", dir,
                               std::make_error_code(std::errc::not_a_directory));
  }
#endif
}

void keep_folder_private(const fs::path& dir) {
  create_private_folders(dir);
#ifndef _WIN32
  ::chmod(dir.c_str(), 0700);
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      ::chmod(it->path().c_str(), 0700);
    } else if (fs::is_regular_file(st)) {
      ::chmod(it->path().c_str(), 0600);
    }
  }
#endif
}

void make_private(const fs::path& file) noexcept {
#ifdef _WIN32
  (void)file;
#else
  ::chmod(file.c_str(), 0600);
#endif
}

}  // namespace tavorin::core
