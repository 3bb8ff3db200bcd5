// UTF-8 texts of paths.
#include "sync/path_text.h"

namespace tavorin::sync {

std::string utf8_text(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the constructor decode UTF-8; plain char would be read in the
  // platform's own narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tavorin::sync
