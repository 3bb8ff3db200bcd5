// Running a window of ours modally: every other window of the UI thread is disabled and a local
// event loop runs until the window says it is done.
#pragma once

#include <windows.h>

#include <functional>

namespace tavorin::app_win32 {

// Disables the thread's other visible windows, shows `dialog` and runs its messages until
// `done()` is true or the window has gone; then enables them again. A WM_QUIT that arrives
// meanwhile ends the local loop and is put back for the main loop.
void run_modal(HWND dialog, const std::function<bool()>& done);

// Places a top-level window of outer size `size` centred over `owner` (the screen's work area
// when the owner is hidden or missing).
void centre_over(HWND window, HWND owner);

}  // namespace tavorin::app_win32
