// The scan record file: a header line with the format and the time of the scan, then one line
// per file: size, modification time (ns), identity, digest, path.
#include "sync/scan_record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/private_files.h"
#include "sync/path_text.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

namespace {

constexpr std::string_view HEADER = "tavorin-scan-record 1 ";

struct Recorded {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t file_id = 0;
  std::string_view digest;  // in the record's text
};

// The paths and digests are views of the file's text, which the record holds: a record of tens
// of thousands of files is read without an allocation per file.
struct Record {
  std::int64_t taken_ns = 0;  // when the scan that wrote it started
  std::unique_ptr<const std::string> text;
  std::unordered_map<std::string_view, Recorded> files;
  // The lines in the file's order, the walk's order when nothing moved (load with in_order).
  std::vector<std::pair<std::string_view, Recorded>> lines;
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <class T>
bool number(std::string_view& line, T& out) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + space, out);
  if (ec != std::errc() || end != line.data() + space) return false;
  line.remove_prefix(space + 1);
  return true;
}

// An empty record for anything that is not exactly our format. With `in_order` the lines are
// kept in `lines` alone, for a reader that follows the walk; else they are indexed in `files`.
Record load(const fs::path& file, bool in_order = false) {
  Record record;
  std::error_code ec;
  if (!fs::exists(file, ec)) return record;
  try {
    record.text = std::make_unique<const std::string>(core::read_file(file));
  } catch (const std::exception&) {
    return record;
  }
  std::string_view rest = *record.text;
  const auto count = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  if (in_order) {
    record.lines.reserve(count);
  } else {
    record.files.reserve(count);
  }
  auto next_line = [&](std::string_view& line) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  if (!next_line(line) || !line.starts_with(HEADER)) return record;
  line.remove_prefix(HEADER.size());
  std::string head(line);
  head += ' ';
  std::string_view h = head;
  if (!number(h, record.taken_ns)) return record;
  while (next_line(line)) {
    Recorded r;
    if (!number(line, r.size) || !number(line, r.mtime_ns) || !number(line, r.file_id)) {
      return Record{};
    }
    const auto space = line.find(' ');
    if (space != 32 || line.size() < 34) return Record{};
    r.digest = line.substr(0, 32);
    if (in_order) {
      record.lines.emplace_back(line.substr(33), r);
    } else {
      record.files.emplace(line.substr(33), r);
    }
  }
  return record;
}

void put_line(std::string& out, std::string_view path, std::int64_t size, std::int64_t mtime_ns,
              std::uint64_t file_id, std::string_view digest) {
  if (path.find('\n') != std::string_view::npos) return;  // such a file is read every time
  out += std::to_string(size);
  out += ' ';
  out += std::to_string(mtime_ns);
  out += ' ';
  out += std::to_string(file_id);
  out += ' ';
  out += digest;
  out += ' ';
  out += path;
  out += '\n';
}

std::string text_of(std::int64_t taken_ns, const std::vector<FileEntry>& files) {
  std::string out(HEADER);
  out += std::to_string(taken_ns);
  out += '\n';
  for (const FileEntry& f : files) put_line(out, f.path, f.size, f.mtime_ns, f.file_id, f.hash);
  return out;
}

void save(const fs::path& file, const std::string& text) {
  try {
    core::create_private_folders(file.parent_path());
    core::write_file_atomically(file, text, core::FileAccess::owner_only);
  } catch (const std::exception& e) {
    core::log::warning(std::string("Scan record not saved: ") + e.what());
  }
}

}  // namespace

fs::path scan_record_file(const core::Config& cfg, const std::string& key) {
  // A project name may hold any character: the file is named by the key's digest.
  return cfg.files().dir / "scan-records" / (core::md5_hex(key) + ".txt");
}

ScanResult scan_with_record(const core::Config& cfg, const std::string& key, const fs::path& folder,
                            const IgnoreRules& rules, std::int64_t max_file_size) {
  const fs::path file = scan_record_file(cfg, key);
  const Record before = load(file);
  const std::int64_t started = now_ns();
  ScanOptions options;
  options.rules = &rules;
  options.max_file_size = max_file_size;
  bool reused_all = true;
  options.known_digest = [&](const FileEntry& found) -> std::optional<std::string> {
    const auto it = before.files.find(found.path);
    if (it == before.files.end()) return std::nullopt;
    const Recorded& r = it->second;
    if (r.size != found.size || r.mtime_ns != found.mtime_ns || r.file_id != found.file_id ||
        r.mtime_ns >= before.taken_ns - RACY_WINDOW_NS) {
      return std::nullopt;
    }
    return std::string(r.digest);
  };
  ScanResult scanned = scan_folder(folder, options);
  const std::vector<FileEntry>& files = scanned.files;
  // Unchanged when every file was vouched for and none vanished: no rewrite on a quiet sync.
  if (files.size() == before.files.size()) {
    for (const FileEntry& f : files) {
      const auto it = before.files.find(f.path);
      if (it == before.files.end() || it->second.mtime_ns >= before.taken_ns - RACY_WINDOW_NS ||
          it->second.mtime_ns != f.mtime_ns || it->second.size != f.size ||
          it->second.file_id != f.file_id || it->second.digest != f.hash) {
        reused_all = false;
        break;
      }
    }
  } else {
    reused_all = false;
  }
  if (!reused_all) save(file, text_of(started, files));
  return scanned;
}

void note_written_files(const core::Config& cfg, const std::string& key,
                        const std::vector<WrittenFile>& files) {
  if (files.empty()) return;
  const fs::path file = scan_record_file(cfg, key);
  const Record record = load(file, /*in_order=*/true);
  if (record.taken_ns == 0) return;
  std::unordered_map<std::string_view, Recorded> noted;
  for (const WrittenFile& w : files) {
    if (!w.stamp.ok || w.digest.size() != 32) continue;
    noted[w.path] = Recorded{w.stamp.size, w.stamp.mtime_ns, w.stamp.file_id, w.digest};
  }
  // The record keeps its order (the walk's), a noted file in its place; new ones at the end.
  std::string out(HEADER);
  out += std::to_string(record.taken_ns);
  out += '\n';
  for (const auto& [path, r] : record.lines) {
    const auto it = noted.find(path);
    const Recorded& line = it == noted.end() ? r : it->second;
    put_line(out, path, line.size, line.mtime_ns, line.file_id, line.digest);
    if (it != noted.end()) noted.erase(it);
  }
  for (const WrittenFile& w : files) {
    const auto it = noted.find(w.path);
    if (it == noted.end()) continue;
    put_line(out, w.path, it->second.size, it->second.mtime_ns, it->second.file_id,
             it->second.digest);
    noted.erase(it);
  }
  save(file, out);
}

std::optional<std::string> vouched_fingerprint(const core::Config& cfg, const std::string& key,
                                               const fs::path& folder, const IgnoreRules& rules,
                                               std::vector<std::string>* empty_folders,
                                               LeftOutCounts* left_out,
                                               std::int64_t max_file_size) {
  Record before = load(scan_record_file(cfg, key), /*in_order=*/true);
  ScanOptions options;
  options.rules = &rules;
  options.max_file_size = max_file_size;
  options.digest_threads = 1;  // nothing is read: the walk alone, in its order
  std::size_t next = 0;
  bool indexed = false;
  // A file the record cannot vouch for gets no digest, which no agreed one equals.
  options.known_digest = [&](const FileEntry& found) -> std::optional<std::string> {
    // The record was written in the walk's order: its next line is the one, unless files came
    // or went since; then every line is looked up by path.
    const Recorded* recorded = nullptr;
    if (!indexed && next < before.lines.size() && before.lines[next].first == found.path) {
      recorded = &before.lines[next++].second;
    } else {
      if (!indexed) {
        for (const auto& [path, r] : before.lines) before.files.emplace(path, r);
        indexed = true;
      }
      const auto it = before.files.find(found.path);
      if (it != before.files.end()) recorded = &it->second;
    }
    if (!recorded) return std::string();
    const Recorded& r = *recorded;
    if (r.size != found.size || r.mtime_ns != found.mtime_ns || r.file_id != found.file_id ||
        r.mtime_ns >= before.taken_ns - RACY_WINDOW_NS) {
      return std::string();
    }
    return std::string(r.digest);
  };
  ScanResult scanned = scan_folder(folder, options);
  if (empty_folders) *empty_folders = std::move(scanned.empty_folders);
  if (left_out) *left_out = {scanned.excluded, scanned.too_large};
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(scanned.files.size());
  for (const FileEntry& f : scanned.files) {
    if (f.hash.empty()) return std::nullopt;
    pairs.emplace_back(f.path, f.hash);
  }
  return digests_fingerprint(pairs);
}

}  // namespace tavorin::sync
