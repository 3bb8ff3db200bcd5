// Whole-file replacement that a crash or a kill can never leave torn.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavorin {

// Who may read the new file: as the old one allowed (its permission bits carried over; a new
// file gets the usual mode), or its owner alone (0600; on Windows the user's own folders
// already keep files to their user).
enum class FileAccess { as_before, owner_only };

// Writes `content` to a temporary file in the target's folder, flushes it to disk and renames
// it over `target`. On failure the previous file is left whole, the temporary file removed,
// and std::runtime_error thrown with a description naming the target.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           FileAccess access = FileAccess::as_before);

// Name prefix of the temporary files made beside a target: TEMP_FILE_PREFIX, hexadecimal
// digits, "-", hexadecimal digits.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".tavorin-tmp-";

// Whether a file name is one write_file_atomically makes (and a crash may leave behind). Scans
// skip such files and a pull's clean-up removes them; a user's own file that merely starts with
// the prefix is neither.
bool is_temp_file_name(std::string_view name);

// Reads a whole file as bytes; throws std::runtime_error naming the file on failure.
std::string read_file(const std::filesystem::path& file);

}  // namespace tavorin
