// Registry helpers of the shell integration (HKEY_CURRENT_USER).
#pragma once

#include <windows.h>

#include <string>

namespace tavorin::shell {

// Deletes the key `path` of `hive` with all its subkeys, depth first. Silent: every failure,
// a missing key included, only ends that part of the deletion. A subkey that cannot be deleted
// is stepped over, so the deletion always ends. True when the key is gone afterwards.
bool delete_key_tree(HKEY hive, const std::wstring& path);

}  // namespace tavorin::shell
