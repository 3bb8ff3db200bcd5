// The desktop's trash: where a file the sync removes goes, so that the user can still take it
// back with the file manager.
#pragma once

#include <filesystem>

namespace tavorin::sync {

// Moves the file (or link) `file` to the trash of the desktop: the freedesktop Trash on Linux
// (the home trash, or the trash at the top of the file's own file system), the Recycle Bin on
// Windows. Never removes it any other way: when it cannot go to the trash, it stays where it
// is and std::runtime_error says why. Implemented in trash_linux.cpp and trash_win.cpp.
void move_to_trash(const std::filesystem::path& file);

// The trash folder `move_to_trash` uses for files of the home's file system on Linux:
// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash.
std::filesystem::path home_trash();

}  // namespace tavorin::sync
