// Windows: Claude Code names a folder by its GetFullPathNameW form.
#include "claude/claude_path.h"
#include "claude/session_dir.h"
#include "core/platform.h"

namespace tavorin::claude {

std::filesystem::path claude_project_path(const std::filesystem::path& folder) {
  return core::absolute_path(folder);
}

namespace internal {

std::u16string utf16_units(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  return std::u16string(w.begin(), w.end());
}

std::string utf8_text(const std::filesystem::path& p) {
  std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace internal
}  // namespace tavorin::claude
