// Choosing the files of a folder that take part in syncing, and their MD5 digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/exclusion.h"

namespace tavorin::sync {

struct FileEntry {
  std::string path;  // relative to the scanned folder, "/" separators, UTF-8
  std::string hash;  // lowercase hexadecimal MD5 of the content
  std::int64_t size = 0;
  std::filesystem::path full;  // the scanned folder as given, joined with the sub-folders and name
  std::int64_t mtime_ns = 0;   // modification time, nanoseconds since the epoch
  std::uint64_t file_id = 0;   // inode (Linux) or file index (Windows)
  bool executable = false;     // its owner may run it (Linux; always false on Windows)
  // For a symbolic link that travels as one: its target as written, "/" separators, relative
  // and inside the scanned folder; `hash`, `size` and the stamps are then those of the file it
  // points to. Empty for a plain file.
  std::string link = {};
};

// What a stat tells of a file (links followed); ok false when it cannot be stat'ed.
struct FileStamp {
  bool ok = false;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t file_id = 0;
  bool executable = false;
};
// Implemented in file_stamp_linux.cpp and file_stamp_win.cpp.
FileStamp file_stamp(const std::filesystem::path& p);
// Sets the modification time (nanoseconds since the epoch; Windows keeps it to 100 ns) of the
// file `p` names, links followed; the access time stays. False when it cannot be set.
bool set_file_time(const std::filesystem::path& p, std::int64_t mtime_ns);

// Files larger than this are not synced; a file of exactly this size is.
inline constexpr std::int64_t MAX_FILE_SIZE = 52428800;

// Size of the pieces in which file content is fed to the digest.
inline constexpr std::size_t DIGEST_CHUNK_SIZE = 8192;

// Lowercase hexadecimal MD5 of the file's bytes, streamed. Throws std::runtime_error naming the
// file when it cannot be opened or read.
std::string file_hash(const std::filesystem::path& fp);

struct ScanOptions {
  // Threads that digest files at once; 0 picks one per core, at most 16.
  unsigned digest_threads = 0;
  // The digest a record vouches for, given a found file's path, size, time and identity (no
  // hash yet); no value means the content is read. Called from the digest threads at once.
  std::function<std::optional<std::string>(const FileEntry& found)> known_digest = nullptr;
  // The project's rules over the fixed lists; nullptr for the fixed lists alone.
  const IgnoreRules* rules = nullptr;
  // Files larger than this are left out: MAX_FILE_SIZE, or more for a server that takes files
  // in pieces (ServerClient::largest_file).
  std::int64_t max_file_size = MAX_FILE_SIZE;
};

struct ScanResult {
  std::vector<FileEntry> files;
  // Files that cannot take part: a relative path the server refuses (relative_path_problem: a
  // control character, not UTF-8, too long, ...), more than MAX_FILE_SIZE bytes, or a link
  // that does not travel (judge_link). Each is counted by every scan and named by
  // name_left_out.
  // Paths the fixed lists leave out are neither counted nor logged. What the project's own
  // rule files leave out is counted here and named (once per run), a folder as one path.
  std::int64_t excluded = 0;
  // Of those, the files left out for their size alone.
  std::int64_t too_large = 0;
  // Folders below the scanned one that hold nothing at all, "/" separators, in walk order;
  // excluded folders are never entered, so never among them.
  std::vector<std::string> empty_folders = {};
};

// What a walk left out, as a ScanResult counts it.
struct LeftOutCounts {
  std::int64_t excluded = 0;   // ScanResult::excluded
  std::int64_t too_large = 0;  // of those, the files left out for their size
};

// The files of `folder` that take part in syncing: walked top-down, each directory's files (in
// listing order) before its sub-directories; excluded directories pruned before they are
// entered; a link never followed, only taken as a link where judge_link lets it travel; only
// regular files of at most MAX_FILE_SIZE bytes whose relative path the server accepts. Digests are
// computed in parallel, memory bounded by one chunk buffer per thread, and the result keeps the
// walk's order. Never fails: what cannot be listed, stat'ed or read contributes nothing.
ScanResult scan_folder(const std::filesystem::path& folder, const ScanOptions& options = {});

}  // namespace tavorin::sync
