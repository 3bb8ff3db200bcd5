// The entries of one folder as the system's directory enumeration gives them, with the type it
// gives: the walks of the scan and of the clean-up of unfinished writes read nothing more.
#pragma once

#include <filesystem>
#include <vector>

#include "sync/scan.h"

namespace tavorin::sync {

struct FolderEntry {
  std::filesystem::path path;  // the folder as given, joined with the entry's name
  bool directory = false;      // a directory itself, not a link to one
  bool link = false;     // a symbolic link, or on Windows a junction or another name surrogate
  bool regular = false;  // a regular file itself, not a link to one
  // A regular file's size, last-write time and file ID: given with the entry on Windows, read
  // with one stat on Linux when asked for; not ok otherwise, or for a reparse point.
  FileStamp stamp;
};

// The entries of `dir` in the enumeration's order, "." and ".." left out; what cannot be listed
// gives no entries. Windows: GetFileInformationByHandleEx(FileIdBothDirectoryInfo) on one
// handle to the folder, past MAX_PATH in the extended-length form (the C runtime's directory
// functions stop at MAX_PATH): each entry comes with its stamp, so no file is opened to learn
// it. Linux: the types readdir gives (a stat only where it gives none) and, with `stamps`, one
// stat of each regular file. Implemented in folder_entries_linux.cpp and folder_entries_win.cpp.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& dir, bool stamps = true);

}  // namespace tavorin::sync
