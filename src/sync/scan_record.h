// The local scan record: per project and category, each file's size, modification time and
// identity with its digest, so that a scan reads only the files that changed. It never changes
// what is pushed or pulled, only how fast the scan finds it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "sync/hash_state.h"
#include "sync/scan.h"

namespace tavorin::sync {

// A file modified this close to the time its digest was taken may change again within the same
// time-stamp tick (2 s on FAT) without its stamp showing it: its digest is not reused.
inline constexpr std::int64_t RACY_WINDOW_NS = 2'000'000'000;

// The record's file for a hash-state key, in the settings folder.
std::filesystem::path scan_record_file(const core::Config& cfg, const std::string& key);

// scan_folder, reusing the recorded digest of every file whose size, time and identity are
// unchanged and whose time lay outside the racy window when it was recorded; then the record is
// rewritten (when it changed). A record that is missing, unreadable or of another format is
// rebuilt from scratch; one that cannot be written only costs the next scan its speed.
// Files over `max_file_size` are left out (scan_folder).
ScanResult scan_with_record(const core::Config& cfg, const std::string& key,
                            const std::filesystem::path& folder, const IgnoreRules& rules,
                            std::int64_t max_file_size = MAX_FILE_SIZE);

// A file a sync wrote: its stamp once written and the digest of what was written.
struct WrittenFile {
  std::string path;
  FileStamp stamp;
  std::string digest;
};

// Notes the files a sync wrote into the record of `key`, so that the next scan takes their
// digests from it rather than reading them again (the racy window applies as to any file).
// Nothing is noted without a record to note it in; a record that cannot be written only costs
// the next scan its speed.
void note_written_files(const core::Config& cfg, const std::string& key,
                        const std::vector<WrittenFile>& files);

// The digests_fingerprint of the folder's files as a walk of their metadata finds them, each at
// the digest the record vouches for. No value when the record cannot vouch for one of them (a
// change). No content is read and the record is left as it is. The walk's empty folders go to
// `empty_folders` when given, the counts of files it left out to `left_out`.
std::optional<std::string> vouched_fingerprint(const core::Config& cfg, const std::string& key,
                                               const std::filesystem::path& folder,
                                               const IgnoreRules& rules,
                                               std::vector<std::string>* empty_folders = nullptr,
                                               LeftOutCounts* left_out = nullptr,
                                               std::int64_t max_file_size = MAX_FILE_SIZE);

}  // namespace tavorin::sync
