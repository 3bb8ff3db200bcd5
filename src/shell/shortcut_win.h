// Windows shortcuts (.lnk) made by WScript.Shell through cscript.
#pragma once

#include <optional>
#include <string>

namespace tavorin::shell {

// The one line of VBScript that makes the shortcut (no line end). A double quote inside a
// value is doubled, as VBScript string literals want, so no value can end its literal early.
std::wstring shortcut_script_line(const std::wstring& shortcut_path, const std::wstring& target,
                                  const std::wstring& description, const std::wstring& icon);

// `line` in the code page `code_page` (cscript reads a script without a byte-order mark in the
// ANSI code page, which can be UTF-8 itself); no value when a character has no form there.
std::optional<std::string> script_text_in_code_page(const std::wstring& line, unsigned code_page);

// Writes the line in the ANSI code page to "tavorin_shortcut.vbs" in the temporary folder,
// runs `cscript //nologo` on it, waits for it and deletes the script. A shortcut that cscript
// fails to make goes unnoticed; a script that cannot be written or run is logged.
void create_shortcut(const std::string& target, const std::string& shortcut_path,
                     const std::string& description = "",
                     const std::optional<std::string>& icon_path = std::nullopt);

}  // namespace tavorin::shell
