// Choosing the files of a folder that take part in syncing, and their MD5 digests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::sync {

struct FileEntry {
  std::string path;  // relative to the scanned folder, "/" separators, UTF-8
  std::string hash;  // lowercase hexadecimal MD5 of the content
  std::int64_t size = 0;
  std::filesystem::path full;  // the scanned folder as given, joined with the sub-folders and name
  std::int64_t mtime_ns = 0;   // modification time, nanoseconds since the epoch
  std::uint64_t file_id = 0;   // inode (Linux) or file index (Windows)
  bool executable = false;     // its owner may run it (Linux; always false on Windows)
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

// Directories never entered, at any depth below the scanned folder (exact case).
inline constexpr std::array<std::string_view, 12> EXCLUDE_DIRS = {
    ".git", ".next", ".nuxt", ".venv",    ".cache",      ".parcel-cache",
    "dist", "venv",  "build", "coverage", "__pycache__", "node_modules"};

// File names left out wherever they stand (exact case).
inline constexpr std::array<std::string_view, 4> EXCLUDE_FILES = {".env", ".DS_Store", "Thumbs.db",
                                                                  ".env.local"};

// Extensions left out, compared after lower-casing the file's extension.
inline constexpr std::array<std::string_view, 14> EXCLUDE_EXTS = {
    ".o",   ".7z",  ".gz",  ".so",  ".dll", ".iso",   ".obj",
    ".pyc", ".pyo", ".rar", ".tar", ".zip", ".class", ".exe"};

// Files larger than this are not synced; a file of exactly this size is.
inline constexpr std::int64_t MAX_FILE_SIZE = 52428800;

// Size of the pieces in which file content is fed to the digest.
inline constexpr std::size_t DIGEST_CHUNK_SIZE = 8192;

// True when the file must be left out: a directory component of `rel` ("/" or "\" separated)
// is in EXCLUDE_DIRS, `fname` is in EXCLUDE_FILES, or its lower-cased extension is in
// EXCLUDE_EXTS. Temporary files of an unfinished write (is_temp_file_name) are left out
// too.
bool should_exclude(std::string_view rel, std::string_view fname);

// Lowercase hexadecimal MD5 of the file's bytes, streamed. Throws std::runtime_error naming the
// file when it cannot be opened or read.
std::string file_hash(const std::filesystem::path& fp);

struct ScanOptions {
  // Threads that digest files at once; 0 picks one per core, at most 16.
  unsigned digest_threads = 0;
  // The digest a record vouches for, given a found file's path, size, time and identity (no
  // hash yet); no value means the content is read. Called from the digest threads at once.
  std::function<std::optional<std::string>(const FileEntry& found)> known_digest = nullptr;
};

struct ScanResult {
  std::vector<FileEntry> files;
  // Regular files that cannot take part: a relative path the server refuses
  // (relative_path_problem: a control character, not UTF-8, too long, ...) or more than
  // MAX_FILE_SIZE bytes. Each is counted by every scan and logged, with the path and why, by
  // the first scan of this process that finds it (auto-sync scans every pass; the log would
  // otherwise repeat the same lines all day).
  // Files left out by should_exclude are the user's filter: neither counted nor logged.
  std::int64_t excluded = 0;
};

// The files of `folder` that take part in syncing: walked top-down, each directory's files (in
// listing order) before its sub-directories; excluded directories pruned before they are
// entered; links to directories never entered; links to files followed; only regular files
// of at most MAX_FILE_SIZE bytes whose relative path the server accepts. Digests are computed
// in parallel, memory bounded by one chunk buffer per thread, and the result keeps the walk's
// order. Never fails: what cannot be listed, stat'ed or read contributes nothing.
ScanResult scan_folder(const std::filesystem::path& folder, const ScanOptions& options = {});

}  // namespace tavorin::sync
