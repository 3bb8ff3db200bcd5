// The modal "Cronologia" window of a project: its changed and deleted files, the selected
// file's versions, and "Ripristina". The requests and the restore are the core's
// (appcore/front_end.h, HistoryForm); this is the window only.
#pragma once

#include <windows.h>

#include "appcore/front_end.h"

namespace tavorin::app_win32 {

inline constexpr const wchar_t* HISTORY_WINDOW_CLASS = L"TavorinHistoryWindow";

// Runs the window over `owner` until it is closed. The files load when it opens, a file's
// versions when it is selected; answers that come after it closed are dropped.
void show_history(HWND owner, const appcore::HistoryForm& form);

}  // namespace tavorin::app_win32
