// The Windows shell entries: Explorer's context menu and the Run value in HKEY_CURRENT_USER,
// and the desktop shortcut made through cscript.
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "core/long_path.h"
#include "core/platform.h"
#include "core/utf16_win.h"
#include "shell/desktop_folder.h"
#include "shell/exe_path.h"
#include "shell/integration.h"
#include "shell/registry_win.h"
#include "shell/shortcut_win.h"

namespace tavorin::shell {
namespace {

// Registers the program with Explorer under HKEY_CURRENT_USER and makes the desktop shortcut by
// running a generated VBScript. Installing the menu goes through create_key and set_text, whose
// exceptions install_context_menu turns into a log line and false. A shortcut passes from
// shortcut_script_line to script_text_in_code_page, then into a temporary file that cscript runs
// and that is deleted afterwards. The set-up functions for the shortcut and autostart do nothing
// unless runs_as_installed_copy accepts the path, while the context menu is installed for any
// path.
const wchar_t* const FOLDER_KEY = L"Software\\Classes\\Directory\\shell\\Tavorin";
const wchar_t* const BACKGROUND_KEY = L"Software\\Classes\\Directory\\Background\\shell\\Tavorin";
const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const MENU_LABEL = L"Sincronizza con Tavorin";
const char* const DESCRIPTION = "Tavorin - Sincronizza progetti tra PC";

// Waiting for cscript is bounded: a script host that hangs must not hold the program's start.
constexpr DWORD CSCRIPT_WAIT_MS = 60000;

// Lets unique_ptr own a registry key, so the key is closed even when set_text throws.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The key's name for error messages only; the registry calls take the path without the HKCU
// prefix.
std::string key_name(const std::wstring& path) {
  return "HKCU\\" + core::to_utf8(path);
}

// Opens the key when it already exists, so installing again overwrites the values in place.
// Missing parent keys are created too. Throws on failure and never returns an empty Key.
Key create_key(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot create " + key_name(path) + ": " +
                             core::system_error_text(rc));
  return Key(key);
}

// `name` nullptr sets the key's default value.
void set_text(const Key& key, const wchar_t* name, const std::wstring& data,
              const std::wstring& path) {
  // The size is in bytes and must include the terminating null: a text of 7 characters is stored
  // as (7 + 1) * 2 = 16 bytes.
  LSTATUS rc =
      RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot set " + key_name(path) +
                             (name ? "\\" + core::to_utf8(name) : "") + ": " +
                             core::system_error_text(rc));
}

// Adds the outer quotes only and escapes nothing; that suffices for paths, since a Windows file
// name cannot contain a quote.
std::wstring quoted(const std::wstring& s) {
  return L"\"" + s + L"\"";
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(core::os_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The length test comes first because size() - 4 would wrap around for a shorter text and make
// compare throw.
bool runs_as_installed_copy(const std::string& exe) {
  return exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

// The folder key alone decides the state; the background key and the command subkeys are not
// looked at.
bool is_context_menu_installed() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, FOLDER_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool install_context_menu() {
  try {
    const std::wstring exe = core::to_wide(get_exe_path());
    // Explorer replaces %V with the folder's path; the quotes keep a path with blanks one
    // argument.
    const std::wstring command = quoted(exe) + L" --add \"%V\"";
    const std::wstring folder = FOLDER_KEY, background = BACKGROUND_KEY;
    {
      // Each block closes its key before the next one is created.
      Key key = create_key(folder);
      set_text(key, nullptr, MENU_LABEL, folder);
      // The icon is taken from the executable itself. For a path that does not end in .exe the
      // value is written empty, which also replaces an icon left by an earlier install.
      set_text(key, L"Icon", runs_as_installed_copy(get_exe_path()) ? exe : L"", folder);
    }
    {
      // Explorer runs the default value of the `command` subkey, while the parent key holds the
      // label.
      Key key = create_key(folder + L"\\command");
      set_text(key, nullptr, command, folder + L"\\command");
    }
    {
      Key key = create_key(background);
      set_text(key, nullptr, MENU_LABEL, background);
    }
    {
      Key key = create_key(background + L"\\command");
      set_text(key, nullptr, command, background + L"\\command");
    }
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Install context menu error: ") + e.what());
    return false;
  }
}

bool remove_context_menu() {
  // The registry is usable when the user's Software key opens; the tree deletions are silent.
  HKEY software = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software);
  if (rc != ERROR_SUCCESS) {
    core::log::error("Remove context menu error: cannot open HKCU\\Software: " +
                     core::system_error_text(rc));
    return false;
  }
  RegCloseKey(software);
  delete_key_tree(HKEY_CURRENT_USER, FOLDER_KEY);
  delete_key_tree(HKEY_CURRENT_USER, BACKGROUND_KEY);
  return true;
}

// Builds the whole script as one line, its statements parted by colons. The arguments are put
// between quotes here, so they must come unquoted.
std::wstring shortcut_script_line(const std::wstring& shortcut_path, const std::wstring& target,
                                  const std::wstring& description, const std::wstring& icon) {
  // VBScript writes a quote inside a string literal as two: a"b becomes a""b.
  auto lit = [](const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
      out.push_back(c);
      if (c == L'"') out.push_back(L'"');
    }
    return out;
  };
  // The ",0" after the icon path selects the first icon in that file.
  return L"Set s=CreateObject(\"WScript.Shell\"):Set l=s.CreateShortcut(\"" + lit(shortcut_path) +
         L"\"):l.TargetPath=\"" + lit(target) + L"\":l.Description=\"" + lit(description) +
         L"\":l.IconLocation=\"" + lit(icon) + L",0\":l.Save";
}

// Converts the line without loss or returns no value. The first call measures, the second fills a
// buffer of that size, and both are checked. An empty line is answered early, because the API
// returns 0 for it, which would look like a failure.
std::optional<std::string> script_text_in_code_page(const std::wstring& line, unsigned code_page) {
  if (line.empty()) return std::string();
  // UTF-8 takes neither best-fit flags nor a default-character report (the call fails with
  // them); a lone surrogate is its only text without a form, and that flag refuses it.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  // Set by the API when a character had to be replaced by the default one; a path altered that way
  // would name another file.
  BOOL lossy = FALSE;
  BOOL* used_default = utf8 ? nullptr : &lossy;
  const int units = static_cast<int>(line.size());
  int n =
      WideCharToMultiByte(code_page, flags, line.data(), units, nullptr, 0, nullptr, used_default);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  n = WideCharToMultiByte(code_page, flags, line.data(), units, out.data(), n, nullptr,
                          used_default);
  if (n <= 0 || lossy) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

// Writes and runs the script; false when it could not be written or started (logged).
bool run_shortcut_script(const std::string& target, const std::string& shortcut_path,
                         const std::string& description,
                         const std::optional<std::string>& icon_path) {
  // Without an icon of its own, the shortcut shows the target's.
  const std::string icon = icon_path && !icon_path->empty() ? *icon_path : target;
  const std::wstring line =
      shortcut_script_line(core::to_wide(shortcut_path), core::to_wide(target),
                           core::to_wide(description), core::to_wide(icon));
  try {
    // The script host reads a file without a byte order mark in the ANSI code page, so the text
    // must be written in that one.
    const std::optional<std::string> script_text = script_text_in_code_page(line, GetACP());
    if (!script_text)
      throw std::runtime_error("the script line cannot be written in the ANSI code page");
    const std::string& ansi = *script_text;

    wchar_t temp[MAX_PATH + 1] = {};
    DWORD len = GetTempPathW(MAX_PATH + 1, temp);
    // A length above MAX_PATH is the size the buffer would have needed, in which case the buffer
    // holds no usable path.
    if (len == 0 || len > MAX_PATH) throw std::runtime_error("no temporary folder");
    // GetTempPathW ends its result with a backslash, so the name follows directly;
    // GetSystemDirectoryW below does not, hence the separator there.
    const std::wstring script = std::wstring(temp, len) + L"tavorin_shortcut.vbs";

    // The script host is named by its full path: a bare "cscript" would be looked for in the
    // current folder first, and a cscript.exe placed there would run in its stead.
    wchar_t system[MAX_PATH + 1] = {};
    UINT system_len = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (system_len == 0 || system_len > MAX_PATH) throw std::runtime_error("no system folder");
    const std::wstring cscript = std::wstring(system, system_len) + L"\\cscript.exe";

    HANDLE file = CreateFileW(core::os_path(script).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot write " + core::to_utf8(script) + ": " +
                               core::system_error_text(GetLastError()));
    DWORD written = 0;
    BOOL ok = WriteFile(file, ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr);
    // Taken before CloseHandle and DeleteFileW, which may overwrite the thread's last error.
    DWORD write_error = GetLastError();
    CloseHandle(file);
    if (!ok || written != ansi.size()) {
      DeleteFileW(core::os_path(script).c_str());
      throw std::runtime_error("cannot write " + core::to_utf8(script) + ": " +
                               core::system_error_text(write_error));
    }

    // Its output goes nowhere: the script's outcome is not looked at.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // When NUL cannot be opened the script still runs, with no redirected handles and no handle
    // inheritance.
    if (nul != INVALID_HANDLE_VALUE) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = si.hStdOutput = si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer
    // and not a literal.
    std::wstring command = L"\"" + cscript + L"\" //nologo \"" + script + L"\"";
    BOOL started =
        CreateProcessW(cscript.c_str(), command.data(), nullptr, nullptr,
                       nul != INVALID_HANDLE_VALUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    DWORD start_error = GetLastError();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (started) {
      // After a timeout the host is not ended; only this process's handles to it are closed.
      WaitForSingleObject(pi.hProcess, CSCRIPT_WAIT_MS);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    // Deleted only after the wait, because cscript has to open and read the file first. This also
    // covers a start that failed, before the error is thrown.
    DeleteFileW(core::os_path(script).c_str());  // a script that stays is harmless
    if (!started)
      throw std::runtime_error("cannot start cscript: " + core::system_error_text(start_error));
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Shortcut error: ") + e.what());
    return false;
  }
}

}  // namespace

// Failures are logged inside run_shortcut_script; the caller gets no result.
void create_shortcut(const std::string& target, const std::string& shortcut_path,
                     const std::string& description, const std::optional<std::string>& icon_path) {
  run_shortcut_script(target, shortcut_path, description, icon_path);
}

void setup_desktop_shortcut() {
  const std::string exe = get_exe_path();
  if (!runs_as_installed_copy(exe)) return;
  const std::optional<std::filesystem::path> desktop = desktop_folder();
  if (!desktop) {
    core::log::info("Desktop shortcut skipped: no desktop folder");
    return;
  }
  const std::wstring shortcut = (*desktop / L"Tavorin.lnk").wstring();
  // An existing shortcut is left as it is, so the user's changes to it survive.
  if (path_exists(shortcut)) return;
  // The line follows the script's run whatever it made; it is left out only when the script
  // could not even be written or started (that failure has its own line).
  if (run_shortcut_script(exe, core::to_utf8(shortcut), DESCRIPTION, std::nullopt))
    core::log::info("Desktop shortcut created: " + core::to_utf8(shortcut));
}

void setup_autostart() {
  const std::string exe = get_exe_path();
  if (!runs_as_installed_copy(exe)) return;
  HKEY key = nullptr;
  // The key is only opened, not created, and with no more than the right to set values.
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    core::log::error("Autostart error: cannot open " + key_name(RUN_KEY) + ": " +
                     core::system_error_text(rc));
    return;
  }
  // For C:\T\t.exe the value reads "C:\T\t.exe" --minimized; the option stays outside the quotes
  // so that it is a separate argument.
  const std::wstring data = quoted(core::to_wide(exe)) + L" --minimized";
  rc = RegSetValueExW(key, L"Tavorin", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is examined, so both outcomes release the key. `rc` still holds the
  // result of setting the value.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    core::log::error("Autostart error: cannot set " + key_name(RUN_KEY) +
                     "\\Tavorin: " + core::system_error_text(rc));
    return;
  }
  core::log::info("Autostart registered");
}

}  // namespace tavorin::shell
