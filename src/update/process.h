// Starting the replacement executable: the running program's own arguments and a detached start.
// Implemented in process_linux.cpp and process_win.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavorin::update {

// The command-line arguments this process received, without its program name, in their order
// (UTF-8). Linux: /proc/self/cmdline; Windows: CommandLineToArgvW(GetCommandLineW()).
std::vector<std::string> program_arguments();

// Starts `exe` with `arguments` (argv[0] is `exe` itself) and does not wait for it. Throws
// std::runtime_error with the system's reason when the process cannot be started.
void start_detached_process(const std::filesystem::path& exe,
                            const std::vector<std::string>& arguments);

// A Windows command line that CommandLineToArgvW (and the C runtime) splits back into exactly
// `exe` followed by `arguments`. Platform-neutral so that its quoting is tested everywhere.
std::string windows_command_line(const std::string& exe, const std::vector<std::string>& arguments);

}  // namespace tavorin::update
