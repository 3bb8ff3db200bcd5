// The extended-length form of a path, as plain text.
#include "core/long_path.h"

namespace tavorin::core {

namespace {

// Builds the extended-length form by text alone, with no system call: extended_length_form lets
// prefixed and device paths through, turns slashes into backslashes, then picks the prefix for a
// UNC or a drive path.
bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

}  // namespace

std::wstring extended_length_form(std::wstring_view full_path) {
  std::wstring path(full_path);
  const bool unc = path.size() > 2 && is_separator(path[0]) && is_separator(path[1]);
  if (unc && path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) {
    return path;
  }
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // The two leading separators give way to the prefix: //srv/s/a becomes \\?\UNC\srv\s\a.
  if (unc) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && path[2] == L'\\') {
    return L"\\\\?\\" + path;
  }
  // Returns the input, since the slashes in path have been changed by now.
  return std::wstring(full_path);
}

}  // namespace tavorin::core
