// Windows: the DisplayVersion of the installer's uninstall entry, rewritten after an update.
#include <windows.h>

#include "core/log.h"
#include "core/utf16_win.h"
#include "update/uninstall_entry.h"

namespace tavorin::update {

void record_installed_version(const std::string& version) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, UNINSTALL_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;  // not installed by the installer
  const std::wstring text = core::to_wide(version);
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  LONG status = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    core::log::warning("Cannot record version " + version + " in the uninstall entry");
}

}  // namespace tavorin::update
