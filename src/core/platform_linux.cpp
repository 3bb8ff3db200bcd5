// Linux side of the platform layer: XDG settings folder, $HOME, lexical paths, /proc/self/exe,
// no autolaunched session bus.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/long_path.h"
#include "core/platform.h"

namespace tavorin::core {
namespace {

constexpr const char* NO_SESSION_BUS = "unix:path=/dev/null/no-session-bus";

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

// Linux has no path length below PATH_MAX for its file calls to lift.
std::filesystem::path os_path(const std::filesystem::path& p) {
  return p;
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

void create_folders(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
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

void forbid_session_bus_autolaunch() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  // The user bus of a systemd session: both libraries find it on their own.
  struct stat st {};
  const std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return;
  // An address where no socket can ever be (a path below a device file): both libraries take
  // it as given, fail to connect at once, and never fall back to autolaunching. libdbus takes
  // an empty address for none and autolaunches.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS, 1);
}

bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return !address || std::string_view(address) != NO_SESSION_BUS;
}

}  // namespace tavorin::core
