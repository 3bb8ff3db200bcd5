// The desktop program from the process set-up to the end of the event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavorin::app {

// Shows a start-up error to the user (the real one is a modal error box).
using StartupErrorBox = std::function<void(const std::string& title, const std::string& text)>;

// The core's app process (appcore/app_process.h) with the local-socket instance channel and
// the Qt front end. `args` is the command line after the program path. Returns
// the exit status: 0 after the main window has gone or when the command line was handed to
// the running instance, 1 when the settings cannot be read (the file stays as it is). Needs a
// QApplication.
int app_main(const std::vector<std::string>& args, const StartupErrorBox& error_box);

}  // namespace tavorin::app
