// Folder walk with the exclusion rules, and the parallel content digests.
#include "sync/scan.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/digest.h"
#include "core/long_path.h"
#include "core/name_rules.h"
#include "core/printable_text.h"
#include "sync/folder_entries.h"
#include "sync/left_out.h"
#include "sync/links.h"
#include "sync/path_text.h"
#include "sync/progress.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

enum class EntryKind { file, directory, link, skipped };

// What the walk does with one listing entry. Links (and Windows junctions) are judged on their
// own, never entered or followed here; fifos, sockets and devices are skipped (opening a fifo
// would block the scan).
EntryKind kind_of(const FolderEntry& entry, FileStamp& stamp) {
  // The type the listing itself gave (a junction is a link there too) spares a stat of every
  // entry.
  if (entry.link) return EntryKind::link;
  if (entry.directory) return EntryKind::directory;
  if (!entry.regular) return EntryKind::skipped;
  // Windows gives the stamp with the entry; elsewhere it costs that one stat.
  stamp = entry.stamp.ok ? entry.stamp : file_stamp(entry.path);
  return stamp.ok ? EntryKind::file : EntryKind::skipped;
}

// One scan's walk: the files it finds, and those it must leave out, each logged as found.
class Walk {
 public:
  Walk(const fs::path& folder, const IgnoreRules& rules, std::vector<FileEntry>& found,
       std::vector<std::string>& empty, std::int64_t max_file_size)
      : folder_(folder),
        rules_(rules),
        found_(found),
        empty_(empty),
        by_rules_(folder),
        max_file_size_(max_file_size) {
    std::error_code ec;
    canonical_ = fs::canonical(folder, ec);
  }
  std::int64_t excluded() const { return excluded_ + by_rules_.count(); }
  std::int64_t too_large() const { return too_large_; }
  void finish() { by_rules_.finish("of this folder"); }

  void enter(const fs::path& dir, const std::string& rel_dir) {
    std::vector<std::pair<fs::path, std::string>> subdirs;
    std::vector<FolderEntry> entries = folder_entries(dir);
    if (entries.empty() && !rel_dir.empty()) {
      std::string rel = rel_dir.substr(0, rel_dir.size() - 1);
      if (!core::relative_path_problem(rel)) empty_.push_back(std::move(rel));
    }
    for (FolderEntry& entry : entries) {
      const std::string name = utf8_text(entry.path.filename());
      FileStamp stamp;
      switch (kind_of(entry, stamp)) {
        case EntryKind::directory:
          if (!left_out_by_rules(rel_dir + name, true)) {
            subdirs.emplace_back(entry.path, rel_dir + name + "/");
          }
          break;
        case EntryKind::file:
          take(std::move(entry), rel_dir + name, stamp, {});
          break;
        case EntryKind::link:
          // A link named like a folder of the fixed lists (a shared node_modules) is left out
          // too; the project's rules take it as git does, as a file.
          if (!in_fixed_lists(name, true)) take_link(entry, rel_dir + name);
          break;
        case EntryKind::skipped:
          break;
      }
    }
    for (const auto& [path, rel] : subdirs) enter(path, rel);
  }

 private:
  // Whether the path is excluded; what the project's rule files left out is counted and named.
  bool left_out_by_rules(const std::string& rel, bool is_dir) {
    const Exclusion ex = exclusion_of(rel, is_dir, rules_);
    if (ex.excluded && !ex.by_rules.empty()) {
      by_rules_.add("path \"" + core::printable_text(rel) + (is_dir ? "/" : "") +
                    "\" is left out by " + ex.by_rules);
    }
    return ex.excluded;
  }

  void take_link(const FolderEntry& entry, std::string rel) {
    if (left_out_by_rules(rel, false)) return;
    LinkVerdict verdict = judge_link(canonical_, rel, entry.path, rules_);
    if (verdict.target.empty()) return leave_out(verdict.why);
    const FileStamp stamp = file_stamp(entry.path);
    if (stamp.ok) take(FolderEntry(entry), std::move(rel), stamp, std::move(verdict.target));
  }

  void take(FolderEntry&& entry, std::string rel, const FileStamp& stamp, std::string link) {
    if (link.empty() && left_out_by_rules(rel, false)) return;
    // A path the server refuses would fail its whole batch, the other files with it.
    if (auto problem = core::relative_path_problem(rel)) {
      leave_out(*problem);
    } else if (stamp.size > max_file_size_) {
      ++too_large_;
      leave_out("path \"" + core::printable_text(rel) + "\" is " + std::to_string(stamp.size) +
                " bytes, over the limit of " + std::to_string(max_file_size_) +
                "; it is left out for its size");
    } else {
      FileEntry file;
      file.path = std::move(rel);
      file.size = stamp.size;
      file.full = std::move(entry.path);
      file.mtime_ns = stamp.mtime_ns;
      file.file_id = stamp.file_id;
      file.executable = stamp.executable;
      file.link = std::move(link);
      found_.push_back(std::move(file));
    }
  }

  void leave_out(const std::string& why) {
    ++excluded_;
    name_left_out(why, folder_);
  }

  const fs::path& folder_;
  const IgnoreRules& rules_;
  fs::path canonical_;
  std::vector<FileEntry>& found_;
  std::vector<std::string>& empty_;
  std::int64_t excluded_ = 0;
  std::int64_t too_large_ = 0;
  RulesLeftOut by_rules_;
  std::int64_t max_file_size_;
};

unsigned thread_count(const ScanOptions& options, std::size_t files) {
  unsigned n = options.digest_threads;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  return static_cast<unsigned>(std::min<std::size_t>(n, files));
}

}  // namespace

std::string file_hash(const fs::path& fp) {
  std::ifstream in(core::os_path(fp), std::ios::binary);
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
  std::vector<std::string> empty_folders;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  Walk walk(folder, options.rules ? *options.rules : IgnoreRules::none(), candidates, empty_folders,
            options.max_file_size);
  walk.enter(folder, "");
  walk.finish();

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
  result.too_large = walk.too_large();
  result.empty_folders = std::move(empty_folders);
  result.files.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!digests[i]) continue;
    candidates[i].hash = std::move(*digests[i]);
    result.files.push_back(std::move(candidates[i]));
  }
  return result;
}

}  // namespace tavorin::sync
