// Naming what a sync leaves out: one warning per path and reason for each run of the program,
// so that auto-sync, which scans every pass, does not repeat the same lines all day.
#pragma once

#include <filesystem>
#include <string>

namespace tavorin::sync {

// Logs "Left out of the sync: <why> (in <folder>)" the first time this process meets that line.
// `why` names the path, quoted as printable_text gives it.
void name_left_out(const std::string& why, const std::filesystem::path& folder);

}  // namespace tavorin::sync
