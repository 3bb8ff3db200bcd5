// inotify: one watch per directory of a tree, added as directories appear.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "sync/change_watch.h"
#include "sync/exclusion.h"
#include "sync/folder_entries.h"

namespace tavorin::sync {
namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on a file or a link, so a directory
// swapped for one after it was listed is not watched by mistake. IN_EXCL_UNLINK ends the events of
// files already unlinked but still open.
constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// File systems whose changes can come from another machine, which inotify never hears of.
std::string unheard_file_system(const std::filesystem::path& root) {
  struct statfs fs {};
  // A failed query counts as a file system that reports its changes: watch() goes on to add the
  // tree.
  if (::statfs(root.c_str(), &fs) != 0) return {};
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:
      return "NFS";
    case 0x517B:
      return "SMB";
    case 0xFF534D42:
      return "CIFS";
    case 0xFE534D42:
      return "SMB2";
    case 0x65735546:
      return "FUSE";
    case 0x01021997:
      return "9p";
    default:
      return {};
  }
}

// Each watch descriptor leads through dirs_ to a directory's key, tree and relative path, which is
// how an event, carrying only a descriptor and a bare name, becomes a path in the tree. Forgetting
// a descriptor there is enough to silence events of it that are still queued.
class InotifyWatch final : public ChangeWatch {
 public:
  // Non-blocking, because read_events() reads until the queue is empty and would otherwise hang on
  // its last read.
  InotifyWatch()
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~InotifyWatch() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool watch(const std::string& key, const std::filesystem::path& root,
             std::shared_ptr<const IgnoreRules> rules, std::string& why) override {
    if (fd_ < 0 || wake_ < 0) {
      why = std::string("inotify is not available: ") + std::strerror(errno);
      return false;
    }
    std::error_code ec;
    // symlink_status does not follow a link, so a root that is itself a link is refused.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root, ec))) {
      why = "not a folder";
      return false;
    }
    if (std::string fs = unheard_file_system(root); !fs.empty()) {
      why = "the file system (" + fs + ") does not report changes made elsewhere";
      return false;
    }
    keys_.insert(key);
    auto tree = std::make_shared<const Tree>(Tree{root, std::move(rules)});
    if (!add_tree(key, tree, root, "", why)) {
      // Takes back the watches added before the failure. It goes by key, so another tree under the
      // same key is dropped as well.
      unwatch(key);
      return false;
    }
    return true;
  }

  void unwatch(const std::string& key) override {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second.key == key) {
        ::inotify_rm_watch(fd_, it->first);
        // Removing a watch makes the kernel queue an IN_IGNORED for it; with the entry gone,
        // read_events() skips that event instead of reporting the root lost.
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
    keys_.erase(key);
  }

  void wait(std::chrono::milliseconds timeout, std::vector<WatchEvent>& out) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (r <= 0) return;
    if (fds[1].revents) {
      std::uint64_t n = 0;
      // Reading sets the eventfd's counter back to zero, so several interrupts before this point
      // end one wait, not several.
      [[maybe_unused]] ssize_t ignored = ::read(wake_, &n, sizeof n);
    }
    if (fds[0].revents) read_events(out);
  }

  void interrupt() override {
    std::uint64_t one = 1;
    // The counter stays above zero until a wait() reads it, so an interrupt made between two waits
    // ends the next one.
    [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
  }

 private:
  struct Tree {
    std::filesystem::path root;
    std::shared_ptr<const IgnoreRules> rules;
    const IgnoreRules& ignore() const { return rules ? *rules : IgnoreRules::none(); }
  };
  struct Dir {
    std::string key;
    std::shared_ptr<const Tree> tree;
    std::string rel;  // of the directory, "" for the root
  };

  static std::string joined(const std::string& rel, std::string_view name) {
    return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
  }

  // Watches `dir` (at `rel` in the tree of `key`) and its directories, links not followed.
  // With `found`, what the tree already holds is reported there: a directory that appears may
  // have been filled before its watch was added.
  bool add_tree(const std::string& key, const std::shared_ptr<const Tree>& tree,
                const std::filesystem::path& dir, const std::string& rel, std::string& why,
                std::vector<WatchEvent>* found = nullptr) {
    // The watch comes before the listing: an entry made in between is then listed, reported by the
    // kernel, or both. The other way round it could be missed.
    int wd = ::inotify_add_watch(fd_, dir.c_str(), MASK);
    if (wd < 0) {
      if (errno == ENOSPC) {
        why = "the limit of inotify watches (fs.inotify.max_user_watches) is reached";
        return false;
      }
      // A directory gone meanwhile, or one we may not read: the scan says what it can.
      return errno == ENOENT || errno == EACCES || errno == ENOTDIR;
    }
    // The kernel gives the same descriptor for a directory it already watches, so one renamed
    // within the tree gets its new path here.
    dirs_[wd] = Dir{key, tree, rel};
    for (const FolderEntry& e : folder_entries(dir, false)) {
      const std::string path = joined(rel, e.path.filename().string());
      // A left-out directory is not entered, so it uses up none of the limited watches.
      if (exclusion_of(path, e.directory, tree->ignore()).excluded) continue;
      if (found) found->push_back(WatchEvent{key, path, false, {}});
      if (!e.directory) continue;
      if (!add_tree(key, tree, e.path, path, why, found)) return false;
    }
    return true;
  }

  void lose(const std::string& key, const std::string& why, std::vector<WatchEvent>& out) {
    out.push_back(WatchEvent{key, "", true, why});
    unwatch(key);
  }

  void read_events(std::vector<WatchEvent>& out) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        // Moved on before any `continue` below. Records vary in length: a 16-byte header with a
        // name padded to 16 bytes takes 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          // A copy, since lose() erases from keys_ during the loop. The overflow event belongs to
          // no directory, so it is handled before the lookup.
          const std::set<std::string> keys = keys_;
          for (const std::string& key : keys) lose(key, "the kernel's event queue overflowed", out);
          continue;
        }
        auto it = dirs_.find(ev->wd);
        if (it == dirs_.end()) continue;
        // Copied because lose() erases the entry while its key is still in use.
        const Dir dir = it->second;
        if (ev->mask & IN_IGNORED) {
          dirs_.erase(it);
          // For a directory below the root, forgetting the entry is enough: the tree stays
          // watched.
          if (dir.rel.empty() && keys_.count(dir.key)) lose(dir.key, "the folder went away", out);
          continue;
        }
        if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir.rel.empty()) {
          lose(dir.key, "the folder was moved or removed", out);
          continue;
        }
        std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
        std::string rel = name.empty() ? dir.rel : joined(dir.rel, name);
        const bool is_dir = (ev->mask & IN_ISDIR) != 0;
        if (!name.empty() && exclusion_of(rel, is_dir, dir.tree->ignore()).excluded) continue;
        // Covers `mkdir -p a/b`, where b may exist before a is watched: add_tree() watches and
        // reports what is already inside, ahead of the event for a itself.
        if (is_dir && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          std::string why;
          if (!add_tree(dir.key, dir.tree, dir.tree->root / rel, rel, why, &out)) {
            lose(dir.key, why, out);
            continue;
          }
        }
        out.push_back(WatchEvent{dir.key, rel, false, {}});
      }
    }
  }

  int fd_;
  int wake_;
  std::unordered_map<int, Dir> dirs_;
  std::set<std::string> keys_;
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::make() {
  return std::make_unique<InotifyWatch>();
}

}  // namespace tavorin::sync
