// Path texts as Claude Code sees them: its normalised folder path, UTF-16 code units, UTF-8.
// Internal to tavorin_claude; one implementation per platform.
#pragma once

#include <filesystem>
#include <string>

namespace tavorin::claude::internal {

// The path's text as UTF-16 code units, the units Claude Code's slug and hash work on. Bytes
// that are not valid UTF-8 (Linux) count as one U+FFFD each, as Node decodes them.
std::u16string utf16_units(const std::filesystem::path& p);

// The path's text in UTF-8 (Linux: the bytes as they are).
std::string utf8_text(const std::filesystem::path& p);

}  // namespace tavorin::claude::internal
