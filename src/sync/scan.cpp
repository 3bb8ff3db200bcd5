// Folder walk with the exclusion rules, and the parallel content digests.
#include "sync/scan.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/name_rules.h"
#include "core/printable_text.h"
#include "sync/path_text.h"
#include "sync/progress.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool is_excluded_dir(std::string_view name) {
  return contains(EXCLUDE_DIRS, name);
}

// The part from the last "." on, when some character other than "." stands before it.
std::string_view extension_of(std::string_view fname) {
  const auto dot = fname.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (fname.find_first_not_of('.') >= dot) return {};
  return fname.substr(dot);
}

enum class EntryKind { file, directory, skipped };

// What the walk does with one listing entry. A link to a directory is never entered; a link to
// a file counts as that file; fifos, sockets and devices are skipped (opening a fifo would
// block the scan).
EntryKind kind_of(const fs::directory_entry& entry, FileStamp& stamp) {
  std::error_code ec;
  // The type the listing itself gave (cached in the entry) spares a stat of every entry; the one
  // stat a file costs is that of its stamp.
  const bool symlink = entry.is_symlink(ec);
  if (ec) return EntryKind::skipped;
  const bool directory = !symlink && entry.is_directory(ec);
  if (ec) return EntryKind::skipped;
  // A Windows junction lists as a directory; only directories need the second look.
  const bool link = symlink || (directory && is_link(entry.path()));
  if (!link && directory) return EntryKind::directory;
  const bool regular = link ? fs::is_regular_file(entry.status(ec)) : entry.is_regular_file(ec);
  if (ec || !regular) return EntryKind::skipped;
  stamp = file_stamp(entry.path());
  return stamp.ok ? EntryKind::file : EntryKind::skipped;
}

// One scan's walk: the files it finds, and those it must leave out, each logged as found.
class Walk {
 public:
  Walk(const fs::path& folder, std::vector<FileEntry>& found) : folder_(folder), found_(found) {}
  std::int64_t excluded() const { return excluded_; }

  void enter(const fs::path& dir, const std::string& rel_dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    std::vector<std::pair<fs::path, std::string>> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      const std::string name = utf8_text(entry.path().filename());
      FileStamp stamp;
      switch (kind_of(entry, stamp)) {
        case EntryKind::directory:
          if (!is_excluded_dir(name)) subdirs.emplace_back(entry.path(), rel_dir + name + "/");
          break;
        case EntryKind::file:
          take(entry, rel_dir + name, name, stamp);
          break;
        case EntryKind::skipped:
          break;
      }
    }
    for (const auto& [path, rel] : subdirs) enter(path, rel);
  }

 private:
  void take(const fs::directory_entry& entry, std::string rel, std::string_view name,
            const FileStamp& stamp) {
    if (should_exclude(rel, name)) return;
    // A path the server refuses would fail its whole batch, the other files with it.
    if (auto problem = core::relative_path_problem(rel)) {
      leave_out(*problem);
    } else if (stamp.size > MAX_FILE_SIZE) {
      leave_out("path \"" + core::printable_text(rel) + "\" is " + std::to_string(stamp.size) +
                " bytes, over the limit of " + std::to_string(MAX_FILE_SIZE));
    } else {
      FileEntry file;
      file.path = std::move(rel);
      file.size = stamp.size;
      file.full = entry.path();
      file.mtime_ns = stamp.mtime_ns;
      file.file_id = stamp.file_id;
      file.executable = stamp.executable;
      found_.push_back(std::move(file));
    }
  }

  void leave_out(const std::string& why) {
    ++excluded_;
    const std::string line =
        "Left out of the sync: " + why + " (in " + core::printable_text(utf8_text(folder_)) + ")";
    if (first_time(line)) core::log::warning(line);
  }

  // True the first time this process meets `line`. Past a bound the lines are no longer
  // remembered, and so logged every time: memory stays small whatever a folder holds.
  static bool first_time(const std::string& line) {
    static std::mutex mutex;
    static std::unordered_set<std::string> logged;
    constexpr std::size_t REMEMBERED = 10000;
    const std::lock_guard<std::mutex> hold(mutex);
    if (logged.contains(line)) return false;
    if (logged.size() < REMEMBERED) logged.insert(line);
    return true;
  }

  const fs::path& folder_;
  std::vector<FileEntry>& found_;
  std::int64_t excluded_ = 0;
};

unsigned thread_count(const ScanOptions& options, std::size_t files) {
  unsigned n = options.digest_threads;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  return static_cast<unsigned>(std::min<std::size_t>(n, files));
}

}  // namespace

bool should_exclude(std::string_view rel, std::string_view fname) {
  std::size_t start = 0;
  for (;;) {
    const auto sep = rel.find_first_of("/\\", start);
    if (sep == std::string_view::npos) break;
    if (is_excluded_dir(rel.substr(start, sep - start))) return true;
    start = sep + 1;
  }
  if (contains(EXCLUDE_FILES, fname)) return true;
  if (core::is_temp_file_name(fname)) return true;
  std::string ext(extension_of(fname));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return !ext.empty() && contains(EXCLUDE_EXTS, ext);
}

std::string file_hash(const fs::path& fp) {
  std::ifstream in(fp, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + utf8_text(fp));
  core::Md5 md5;
  char buffer[DIGEST_CHUNK_SIZE];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got > 0) md5.update(buffer, static_cast<std::size_t>(got));
  }
  if (in.bad() || !in.eof()) throw std::runtime_error("cannot read " + utf8_text(fp));
  return md5.hex_digest();
}

ScanResult scan_folder(const fs::path& folder, const ScanOptions& options) {
  std::vector<FileEntry> candidates;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  Walk walk(folder, candidates);
  walk.enter(folder, "");

  // Each slot is written by exactly one worker; the order of `candidates` is the result's order.
  std::vector<std::optional<std::string>> digests(candidates.size());
  std::atomic<std::size_t> next{0};
  auto digest_some = [&] {
    for (std::size_t i = next.fetch_add(1); i < candidates.size(); i = next.fetch_add(1)) {
      if (options.known_digest) {
        digests[i] = options.known_digest(candidates[i]);
        if (digests[i]) continue;
      }
      try {
        digests[i] = file_hash(candidates[i].full);
        transfer_progress().files_digested += 1;
        transfer_progress().bytes_digested += static_cast<std::int64_t>(candidates[i].size);
      } catch (const std::exception&) {
        // vanished, locked or unreadable since the walk: left out
      }
    }
  };
  const unsigned threads = thread_count(options, candidates.size());
  if (threads <= 1) {
    digest_some();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(digest_some);
    digest_some();
  }

  ScanResult result;
  result.excluded = walk.excluded();
  result.files.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!digests[i]) continue;
    candidates[i].hash = std::move(*digests[i]);
    result.files.push_back(std::move(candidates[i]));
  }
  return result;
}

}  // namespace tavorin::sync
