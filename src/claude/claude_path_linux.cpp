// Linux: Claude Code names a folder by its physical path, the one getcwd reports.
#include <system_error>

#include "claude/claude_path.h"
#include "claude/session_dir.h"
#include "core/platform.h"
#include "core/utf8.h"

namespace tavorin::claude {

std::filesystem::path claude_project_path(const std::filesystem::path& folder) {
  // Lexical first, as a shell's `cd` does, then the links of the part that exists, as getcwd
  // reports the folder once Claude Code runs in it.
  std::filesystem::path lexical = core::absolute_path(folder);
  std::error_code ec;
  std::filesystem::path physical = std::filesystem::weakly_canonical(lexical, ec);
  if (ec || physical.empty()) return lexical;
  // weakly_canonical keeps a trailing separator for a missing tail; getcwd never has one.
  std::string text = physical.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

namespace internal {

std::u16string utf16_units(const std::filesystem::path& p) {
  // Bytes that are not UTF-8 count as one U+FFFD each.
  return core::utf16_from_code_points(core::utf8_code_points(p.native()));
}

std::string utf8_text(const std::filesystem::path& p) {
  return p.native();
}

}  // namespace internal
}  // namespace tavorin::claude
