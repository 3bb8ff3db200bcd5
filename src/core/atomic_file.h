// Whole-file replacement that a crash or a kill can never leave torn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tavorin::core {

// Who may read and run the new file. as_before: as the old one allowed (its permission bits
// carried over; a new file gets the usual mode, 0666 less the umask). executable: the same
// with the execute bits the umask allows added, as `chmod +x` adds them. owner_only: its owner
// alone (0600), whatever the old one allowed. On Windows the user's own folders already keep
// files to their user and there is no execute bit: the three write alike.
enum class FileAccess { as_before, executable, owner_only };

// Writes `content` to a temporary file in the target's folder, flushes it to disk and renames
// it over `target`. On failure the previous file is left whole, the temporary file removed,
// and std::runtime_error thrown with a description naming the target.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           FileAccess access = FileAccess::as_before);

// The same without waiting for the disk, for a run of many files: the caller makes them durable
// together with flush_writes before it relies on them. (On Windows each file is flushed as it
// is written.)
void write_file_atomically_unflushed(const std::filesystem::path& target, std::string_view content,
                                     FileAccess access = FileAccess::as_before);
// A new file as its writer left it: where it is, and its size, modification time and identity
// (inode on Linux, file index on Windows) read through the handle that wrote it, so that no
// other program's change can slip in between.
struct WrittenBeside {
  std::filesystem::path temp;
  bool stamped = false;  // the fields below were read
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  std::uint64_t file_id = 0;
  bool executable = false;  // its owner may run it (Linux)
  bool time_set = true;     // the modification time asked for was set
};

// The first half of write_file_atomically_unflushed: `content` in a new temporary file beside
// `target` (its mode chosen from `target` as it is now), with the modification time `mtime_ns`
// when given (else that of the write); the caller renames it into place or removes it. Throws
// std::runtime_error naming the target.
WrittenBeside write_beside_unflushed(const std::filesystem::path& target, std::string_view content,
                                     FileAccess access = FileAccess::as_before,
                                     std::optional<std::int64_t> mtime_ns = std::nullopt);
// Content given in pieces: the function calls the writer with each piece in order, and may
// throw to give up (the temporary file then goes, and what it threw goes through).
using ContentWriter = std::function<void(std::string_view)>;
using ContentPieces = std::function<void(const ContentWriter&)>;
// write_beside_unflushed for content read in pieces (from the network, another file), never
// held whole.
WrittenBeside write_beside_unflushed(const std::filesystem::path& target,
                                     const ContentPieces& content,
                                     FileAccess access = FileAccess::as_before,
                                     std::optional<std::int64_t> mtime_ns = std::nullopt);
#ifdef _WIN32
// Reads size, last-write time and file index of an open file (a HANDLE with
// FILE_READ_ATTRIBUTES) into `into`; false when the system does not tell them.
bool read_handle_stamp(void* handle, WrittenBeside& into);
#endif

// Makes every write_file_atomically_unflushed on the file system of `folder` durable (a folder
// that does not exist holds nothing to flush). Throws std::runtime_error naming the folder.
void flush_writes(const std::filesystem::path& folder);

// Appends `content` to `file` and flushes it to disk before returning. A file that is absent is
// created with `access` (owner_only: 0600); one that exists keeps its mode. A kill can cut
// only the last append short. Throws std::runtime_error naming the file.
void append_file_durably(const std::filesystem::path& file, std::string_view content,
                         FileAccess access = FileAccess::as_before);

// Name prefix of the temporary files made beside a target: TEMP_FILE_PREFIX, hexadecimal
// digits, "-", hexadecimal digits.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".tavorin-tmp-";

// Whether a file name is one write_file_atomically makes (and a crash may leave behind). Scans
// skip such files and a pull's clean-up removes them; a user's own file that merely starts with
// the prefix is neither.
bool is_temp_file_name(std::string_view name);

// A fresh name in the folder of `target` for a temporary file or link (is_temp_file_name holds
// for it), to be renamed over the target once complete.
std::filesystem::path temp_name_beside(const std::filesystem::path& target);

// Reads a whole file as bytes; throws std::runtime_error naming the file on failure.
std::string read_file(const std::filesystem::path& file);

}  // namespace tavorin::core
