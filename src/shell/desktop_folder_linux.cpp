// The desktop folder as xdg-user-dirs names it, read the way its own lookup reads the file.
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "core/platform.h"
#include "shell/desktop_folder.h"

namespace fs = std::filesystem;

namespace tavorin::shell {
namespace {

fs::path user_dirs_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg && xdg[0] == '/' ? fs::path(xdg) : core::home_dir() / ".config";
  return config / "user-dirs.dirs";
}

// The value of a line XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/...", with backslash
// escapes undone; no value for any other line.
std::optional<fs::path> desktop_entry(const std::string& line) {
  std::size_t i = line.find_first_not_of(" \t");
  constexpr std::string_view key = "XDG_DESKTOP_DIR";
  if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return std::nullopt;
  i = line.find_first_not_of(" \t", i + key.size());
  if (i == std::string::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line[i] != '"') return std::nullopt;
  ++i;
  std::string value;
  bool relative = false;
  if (line.compare(i, 5, "$HOME") == 0) {
    relative = true;
    i += 5;
  } else if (i >= line.size() || line[i] != '/') {
    return std::nullopt;
  }
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return relative ? fs::path(core::home_dir().string() + value) : fs::path(value);
}

}  // namespace

std::optional<fs::path> desktop_folder() {
  try {
    const fs::path home = core::home_dir();
    fs::path desktop = home / "Desktop";
    std::ifstream in(user_dirs_file());
    for (std::string line; std::getline(in, line);)
      if (auto named = desktop_entry(line)) desktop = *named;  // the last one counts
    std::error_code ec;
    if (desktop.lexically_normal() == home.lexically_normal() ||
        fs::equivalent(desktop, home, ec) || !fs::is_directory(desktop, ec))
      return std::nullopt;
    return desktop;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tavorin::shell
