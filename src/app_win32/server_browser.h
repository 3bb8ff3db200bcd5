// The server browser: a window, in front of the main window but not modal, listing every
// project the server holds. Each window has its own list, status line and load; a reply that
// comes after its window was closed is dropped.
#pragma once

#include <windows.h>

#include <functional>

#include "appcore/project_rows.h"

namespace tavorin::app_win32 {

inline constexpr const wchar_t* SERVER_BROWSER_CLASS = L"TavorinServerBrowser";

// Starts the load of a listing; the reply is handed to the callback on the UI thread.
using ListingLoad = std::function<void(std::function<void(const appcore::ServerListing&)>)>;

// Opens a new browser window owned by `owner` and starts its load. UI thread. The window
// handle, or null when it cannot be made.
HWND open_server_browser(HWND owner, const ListingLoad& load);

}  // namespace tavorin::app_win32
