// Project names and folders.
#include "appcore/project_paths.h"

#include <system_error>

#include "sync/path_text.h"

namespace tavorin::appcore {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw: a path that cannot be examined reads as
  // absent.
  return std::filesystem::exists(path, ec);
}

namespace {

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

std::optional<std::string> project_name_of_folder(const std::string& folder) {
  std::string trimmed = folder;
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.pop_back();
  // Nothing but separators, such as "/", ends here, while "/srv/site//" goes on as "/srv/site" and
  // yields "site".
  if (trimmed.empty()) return std::nullopt;
  const std::string name = sync::utf8_text(sync::path_from_utf8(trimmed).filename());
  // A bare drive such as "C:" has no filename on Windows, so it is turned away here.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace tavorin::appcore
