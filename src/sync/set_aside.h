// The two file-system steps that let a pull replace a local file without losing a write made
// meanwhile: a rename that never replaces, and a removal that waits for no one and gives up
// while another program still holds the file.
#pragma once

#include <filesystem>

#include "sync/scan.h"

namespace tavorin::sync {

// Renames `from` to `to` only while nothing has the name `to`, in one step (no other program
// can slip a file in between). False when `to` exists; std::runtime_error for any other
// failure. Implemented in set_aside_linux.cpp and set_aside_win.cpp.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `file` when no other program holds it open and it is still the file `checked`
// describes (identity, size, modification time); otherwise it stays and the answer is false.
// A program that kept the file open after it was renamed (on Linux a writer in append mode
// goes on writing to the renamed file) therefore never writes into a removed file. Where the
// system cannot tell whether the file is open, the file stays. Never throws.
bool remove_if_unused(const std::filesystem::path& file, const FileStamp& checked);

}  // namespace tavorin::sync
