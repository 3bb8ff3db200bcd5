// The system's own dialogs: message boxes and the folder chooser.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tavorin::app_win32 {

void info_box(HWND owner, const std::string& title, const std::string& text);
void error_box(HWND owner, const std::string& title, const std::string& text);
bool yes_no_box(HWND owner, const std::string& title, const std::string& text);

// The folder chooser of the shell (IFileOpenDialog picking folders), titled `title`, opening
// in `start_dir` when that names a folder. The chosen folder's path, or no value when the user
// cancels or no chooser can be shown. Needs COM on the calling thread.
std::optional<std::string> choose_folder(HWND owner, const std::string& title,
                                         const std::string& start_dir);

}  // namespace tavorin::app_win32
