// The freedesktop Trash: a file goes to files/ of the trash of its own file system, beside an
// info/ entry that says where it was and when it was deleted, so file managers can restore it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/platform.h"
#include "sync/trash.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

std::runtime_error failure(const std::string& what, const fs::path& p) {
  return std::runtime_error(what + " " + p.string() + ": " + std::strerror(errno));
}

// The trash's files/ and info/ folders, made (0700) when absent.
bool make_trash(const fs::path& trash) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  for (const fs::path& p : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      return false;
    }
  }
  return true;
}

// Each byte outside the unreserved set and "/" as %XX, as the Path key wants it.
std::string url_escaped(const std::string& path) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

dev_t device_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The top of the file system `file` is on: the highest folder above it on the same device.
fs::path top_of(const fs::path& file, dev_t device) {
  fs::path top = file.parent_path();
  while (top.has_relative_path() && device_of(top.parent_path()) == device) {
    top = top.parent_path();
  }
  return top;
}

// The trash of the file system at `top`: $top/.Trash/$uid when the administrator made a shared
// .Trash (a real folder with the sticky bit), else $top/.Trash-$uid. No value when neither can
// be used.
std::optional<fs::path> top_trash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  struct stat st {};
  const fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    if (make_trash(shared / uid)) return shared / uid;
  }
  if (make_trash(top / (".Trash-" + uid))) return top / (".Trash-" + uid);
  return std::nullopt;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

fs::path home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return fs::path(data) / "Trash";
  return core::home_dir() / ".local" / "share" / "Trash";
}

void move_to_trash(const fs::path& given) {
  const fs::path file = fs::absolute(given).lexically_normal();
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) throw failure("cannot trash", file);
  // The home trash when it is on the file's file system: a rename, never a copy.
  fs::path trash = home_trash();
  std::string recorded = file.string();
  if (!make_trash(trash) || device_of(trash) != st.st_dev) {
    const fs::path top = top_of(file, st.st_dev);
    const std::optional<fs::path> there = top_trash(top);
    if (!there) {
      errno = EXDEV;
      throw failure("no trash on the file system of", file);
    }
    trash = *there;
    // A trash at the top of a file system names its files from there: the disk may be mounted
    // elsewhere next time.
    recorded = file.lexically_relative(top).string();
  }
  const std::string info_text =
      "[Trash Info]\nPath=" + url_escaped(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
  // The info entry is made first, exclusively: its name is the file's name in the trash.
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = name;
    if (n > 1) {
      candidate = has_extension ? name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot)
                                : name + "." + std::to_string(n);
    }
    const fs::path info = trash / "info" / (candidate + ".trashinfo");
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw failure("cannot write", info);
    }
    const bool written =
        ::write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      throw failure("cannot write", info);
    }
    // A stray file of that name in files/ (its entry lost) keeps its place.
    const fs::path into = trash / "files" / candidate;
    struct stat taken {};
    if (::lstat(into.c_str(), &taken) == 0) {
      ::unlink(info.c_str());
      continue;
    }
    if (::rename(file.c_str(), into.c_str()) == 0) return;
    const int err = errno;
    ::unlink(info.c_str());
    errno = err;
    throw failure("cannot move to " + trash.string() + ":", file);
  }
  errno = EEXIST;
  throw failure("no free name in the trash for", file);
}

}  // namespace tavorin::sync
