// Deleting a key tree with the plain key functions (RegDeleteKeyW needs an empty key).
#include "shell/registry_win.h"

namespace tavorin::shell {

bool delete_key_tree(HKEY hive, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  DWORD index = 0;
  for (;;) {
    wchar_t name[256];  // key names have at most 255 characters
    DWORD len = 256;
    if (RegEnumKeyExW(key, index, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // A subkey that stays would come back at the same index for ever: ask past it instead.
    if (!delete_key_tree(hive, path + L"\\" + std::wstring(name, len))) ++index;
  }
  RegCloseKey(key);
  return RegDeleteKeyW(hive, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace tavorin::shell
