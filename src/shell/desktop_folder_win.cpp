// The desktop folder as the shell knows it (redirected folders and OneDrive included).
#include <windows.h>
// windows.h first: shlobj.h needs its types.
#include <shlobj.h>

#include <system_error>

#include "shell/desktop_folder.h"

namespace tavorin::shell {

std::optional<std::filesystem::path> desktop_folder() {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> desktop;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) desktop = std::filesystem::path(path);
  }
  CoTaskMemFree(path);
  return desktop;
}

}  // namespace tavorin::shell
