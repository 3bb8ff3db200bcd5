// Change notification from the kernel for whole folder trees: what tells a live sync that a
// project changed without walking it. Linux: inotify, one watch per directory (change_watch_
// linux.cpp); Windows: ReadDirectoryChangesW on the tree's root with its subtree
// (change_watch_win.cpp).
//
// A tree is watched under a key (a project's name); a project's folder and its session-data
// folder may share one. Each tree is watched with the ignore rules its scan uses: what they leave
// out is never reported, as the scan never sees it, and a folder they leave out is not entered
// where the system lets us choose (Linux). A change of the rules themselves (a rule file edited,
// the gitignore switch turned) is reported like any change; the caller watches the tree again
// with the new rules.
//
// The watcher vouches for a tree only while it is sure to hear of every change in it. When it
// cannot be (the kernel's queue overflowed, a watch limit such as inotify's max_user_watches was
// reached, the file system does not report changes made by other machines, the root went away),
// it reports the tree lost once and stops watching it: the caller falls back to scanning it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sync/ignore_rules.h"

namespace tavorin::sync {

struct WatchEvent {
  std::string key;
  // Where the change was, relative to the root of the tree, "/" separated; "" for the root.
  std::string rel;
  // The watcher no longer vouches for this key; `why` says why, for the log.
  bool lost = false;
  std::string why;
};

class ChangeWatch {
 public:
  // The system's watcher. Never throws: a system that gives none gives a watcher whose
  // watch() always fails.
  static std::unique_ptr<ChangeWatch> make();

  virtual ~ChangeWatch() = default;
  // Starts watching `root` and everything below it under `key`, leaving out what `rules` leave
  // out (no rules: the fixed lists alone, as for session data). False, with `why`, when it
  // cannot be watched whole: nothing of it is watched then.
  virtual bool watch(const std::string& key, const std::filesystem::path& root,
                     std::shared_ptr<const IgnoreRules> rules, std::string& why) = 0;
  // Stops watching every tree of `key`.
  virtual void unwatch(const std::string& key) = 0;
  // Waits at most `timeout` for the system to report, and appends what it reported (nothing at
  // the time-out or after interrupt()). The calls above and this one are made on one thread.
  virtual void wait(std::chrono::milliseconds timeout, std::vector<WatchEvent>& out) = 0;
  // Ends a wait() in progress, or the next one, at once. Any thread.
  virtual void interrupt() = 0;
};

}  // namespace tavorin::sync
