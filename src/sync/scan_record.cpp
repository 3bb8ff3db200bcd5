// The scan record file: a header line with the format and the time of the scan, then one line
// per file: size, modification time (ns), identity, digest, path.
#include "sync/scan_record.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <unordered_map>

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
  std::string digest;
};

struct Record {
  std::int64_t taken_ns = 0;  // when the scan that wrote it started
  std::unordered_map<std::string, Recorded> files;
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

// An empty record for anything that is not exactly our format.
Record load(const fs::path& file) {
  Record record;
  std::error_code ec;
  if (!fs::exists(file, ec)) return record;
  std::string text;
  try {
    text = core::read_file(file);
  } catch (const std::exception&) {
    return record;
  }
  std::string_view rest = text;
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
    r.digest = std::string(line.substr(0, 32));
    record.files.emplace(std::string(line.substr(33)), std::move(r));
  }
  return record;
}

std::string text_of(std::int64_t taken_ns, const std::vector<FileEntry>& files) {
  std::string out(HEADER);
  out += std::to_string(taken_ns);
  out += '\n';
  for (const FileEntry& f : files) {
    if (f.path.find('\n') != std::string::npos) continue;  // such a file is read every time
    out += std::to_string(f.size);
    out += ' ';
    out += std::to_string(f.mtime_ns);
    out += ' ';
    out += std::to_string(f.file_id);
    out += ' ';
    out += f.hash;
    out += ' ';
    out += f.path;
    out += '\n';
  }
  return out;
}

}  // namespace

fs::path scan_record_file(const core::Config& cfg, const std::string& key) {
  // A project name may hold any character: the file is named by the key's digest.
  return cfg.files().dir / "scan-records" / (core::md5_hex(key) + ".txt");
}

ScanResult scan_with_record(const core::Config& cfg, const std::string& key, const fs::path& folder,
                            const IgnoreRules& rules) {
  const fs::path file = scan_record_file(cfg, key);
  const Record before = load(file);
  const std::int64_t started = now_ns();
  ScanOptions options;
  options.rules = &rules;
  bool reused_all = true;
  options.known_digest = [&](const FileEntry& found) -> std::optional<std::string> {
    const auto it = before.files.find(found.path);
    if (it == before.files.end()) return std::nullopt;
    const Recorded& r = it->second;
    if (r.size != found.size || r.mtime_ns != found.mtime_ns || r.file_id != found.file_id ||
        r.mtime_ns >= before.taken_ns - RACY_WINDOW_NS) {
      return std::nullopt;
    }
    return r.digest;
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
  if (!reused_all) {
    try {
      core::create_private_folders(file.parent_path());
      core::write_file_atomically(file, text_of(started, files), core::FileAccess::owner_only);
    } catch (const std::exception& e) {
      core::log::warning(std::string("Scan record not saved: ") + e.what());
    }
  }
  return scanned;
}

}  // namespace tavorin::sync
