// ReadDirectoryChangesW: one overlapped read per tree root, its whole subtree reported.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/long_path.h"
#include "core/utf16_win.h"
#include "sync/change_watch.h"
#include "sync/exclusion.h"

namespace tavorin::sync {
namespace {

constexpr DWORD FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                         FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                         FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;
// WaitForMultipleObjects takes 64 handles; one is the interruption's.
constexpr std::size_t MAX_TREES = MAXIMUM_WAIT_OBJECTS - 1;
constexpr DWORD BUFFER_BYTES = 64 * 1024;  // the most a network share takes

class DirectoryChangesWatch final : public ChangeWatch {
 public:
  DirectoryChangesWatch() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~DirectoryChangesWatch() override {
    while (!trees_.empty()) close_tree(trees_.size() - 1);
    if (wake_) CloseHandle(wake_);
  }

  bool watch(const std::string& key, const std::filesystem::path& root,
             std::shared_ptr<const IgnoreRules> rules, std::string& why) override {
    if (trees_.size() >= MAX_TREES) {
      why = "too many folders are watched at once";
      return false;
    }
    auto tree = std::make_unique<Tree>();
    tree->key = key;
    tree->rules = std::move(rules);
    std::wstring path = core::os_path(root).wstring();
    tree->dir = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (tree->dir == INVALID_HANDLE_VALUE) {
      why = core::system_error_text(GetLastError());
      return false;
    }
    tree->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    tree->buffer.resize(BUFFER_BYTES / sizeof(DWORD));
    trees_.push_back(std::move(tree));
    if (!start_read(*trees_.back(), why)) {
      close_tree(trees_.size() - 1);
      return false;
    }
    return true;
  }

  void unwatch(const std::string& key) override {
    for (std::size_t i = trees_.size(); i-- > 0;) {
      if (trees_[i]->key == key) close_tree(i);
    }
  }

  void wait(std::chrono::milliseconds timeout, std::vector<WatchEvent>& out) override {
    std::vector<HANDLE> handles{wake_};
    for (const auto& t : trees_) handles.push_back(t->overlapped.hEvent);
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                     static_cast<DWORD>(timeout.count()));
    if (r < WAIT_OBJECT_0 + 1 || r >= WAIT_OBJECT_0 + handles.size()) return;
    // Every tree whose read completed, not only the first.
    std::vector<std::string> lost;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
      Tree& t = *trees_[i];
      DWORD bytes = 0;
      if (!GetOverlappedResult(t.dir, &t.overlapped, &bytes, FALSE)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_INCOMPLETE) continue;
        out.push_back(WatchEvent{t.key, "", true, core::system_error_text(e)});
        lost.push_back(t.key);
        continue;
      }
      if (bytes == 0) {
        // The system's buffer overflowed: what changed is not known.
        out.push_back(WatchEvent{t.key, "", true, "too many changes at once to be reported"});
        lost.push_back(t.key);
        continue;
      }
      const auto* base = reinterpret_cast<const std::uint8_t*>(t.buffer.data());
      for (DWORD at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
        std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
        std::replace(name.begin(), name.end(), L'\\', L'/');
        // The whole subtree is reported: what the rules leave out is dropped here. Whether the
        // path is a folder is not said; taken as a file, a left-out folder's own creation is
        // reported once and nothing inside it.
        std::string rel = core::to_utf8(name);
        if (!is_excluded(rel, t.rules ? *t.rules : IgnoreRules::none())) {
          out.push_back(WatchEvent{t.key, std::move(rel), false, {}});
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
      std::string why;
      if (!start_read(t, why)) {
        out.push_back(WatchEvent{t.key, "", true, why});
        lost.push_back(t.key);
      }
    }
    for (const std::string& key : lost) unwatch(key);
  }

  void interrupt() override { SetEvent(wake_); }

 private:
  struct Tree {
    std::string key;
    std::shared_ptr<const IgnoreRules> rules;
    HANDLE dir = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer;  // DWORD-aligned, as the call needs
  };

  bool start_read(Tree& t, std::string& why) {
    ResetEvent(t.overlapped.hEvent);
    if (!ReadDirectoryChangesW(t.dir, t.buffer.data(),
                               static_cast<DWORD>(t.buffer.size() * sizeof(DWORD)), TRUE, FILTER,
                               nullptr, &t.overlapped, nullptr)) {
      DWORD e = GetLastError();
      why = e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED
                ? "the file system does not report changes"
                : core::system_error_text(e);
      return false;
    }
    return true;
  }

  void close_tree(std::size_t i) {
    Tree& t = *trees_[i];
    if (t.dir != INVALID_HANDLE_VALUE) {
      // The read must be over before its buffer goes; a system that never ends a cancelled
      // read is not waited for past a second.
      if (CancelIoEx(t.dir, &t.overlapped) || GetLastError() != ERROR_NOT_FOUND) {
        WaitForSingleObject(t.overlapped.hEvent, 1000);
      }
      CloseHandle(t.dir);
    }
    if (t.overlapped.hEvent) CloseHandle(t.overlapped.hEvent);
    trees_.erase(trees_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  HANDLE wake_;
  std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::make() {
  return std::make_unique<DirectoryChangesWatch>();
}

}  // namespace tavorin::sync
