// tavorin-cli's commands: list, add, sync, import, remove over the app's settings directory.
#pragma once

#include <string>
#include <vector>

namespace tavorin::cli {

// Exit statuses of tavorin-cli.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Runs one command line (without the program name) against the settings directory of this
// user. Results go to standard output, each error as one line to standard error, a progress
// line to standard error only when it is a terminal. Returns the exit status. Never throws.
int run_cli(const std::vector<std::string>& args);

}  // namespace tavorin::cli
