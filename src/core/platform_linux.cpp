// Linux side of the platform layer: XDG settings folder, $HOME, lexical paths, /proc/self/exe.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/platform.h"

namespace tavorin {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::filesystem::path home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path settings_dir() {
  if (std::string appdata = env("APPDATA"); !appdata.empty())
    return std::filesystem::path(appdata) / "tavorin";
  if (std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/')
    return std::filesystem::path(xdg) / "tavorin";
  return home_dir() / ".config" / "tavorin";
}

std::filesystem::path absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  abs = abs.lexically_normal();
  // "/a/b/" normalises to "/a/b/" (an empty last element); drop it unless it is the root.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::filesystem::path program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace tavorin
