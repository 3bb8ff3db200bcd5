// Shared pieces of the sync tests: a temporary folder, small file helpers, a PC's settings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "../support/temp_dir.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::test {

void write_text(const std::filesystem::path& file, const std::string& content);
std::string read_text(const std::filesystem::path& file);

// A settings object for one simulated PC whose settings folder is `dir`, talking to `server`.
// No secret store: the tests never save an access key.
core::Config make_config(const std::filesystem::path& dir, const std::string& server,
                         const std::string& pc_name = "PC-test");

// Sends the log to a file of its own and returns the path; the lines are read with read_text.
std::filesystem::path capture_log(const std::filesystem::path& dir);

}  // namespace tavorin::test
