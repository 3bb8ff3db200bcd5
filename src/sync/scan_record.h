// The local scan record: per project and category, each file's size, modification time and
// identity with its digest, so that a scan reads only the files that changed. It never changes
// what is pushed or pulled, only how fast the scan finds it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/settings.h"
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
ScanResult scan_with_record(const core::Config& cfg, const std::string& key,
                            const std::filesystem::path& folder, const IgnoreRules& rules);

}  // namespace tavorin::sync
