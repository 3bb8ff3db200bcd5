// The names a Windows file system cannot hold, and when two names are one name there. Plain
// rules on text, the same on every platform, so that a Linux build can test them and decide
// for a Windows PC.
//
// Contract: windows_name_problem gives no value exactly when every "/"-separated component of
// the path can be created and found again under that very name by the Win32 file functions;
// windows_name_key gives equal keys exactly for the names such a file system takes for one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavorin::core {

// Why Windows cannot hold `path` ("/"-separated, UTF-8), in English for the log: a component
// holds one of < > : " | ? * or a backslash or a control character, ends in a dot or a space
// (Windows drops them), or is a reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
// LPT9, CONIN$, CONOUT$, in any letter case, also before an extension: "nul.txt", "con/x").
// No value when it can hold it.
std::optional<std::string> windows_name_problem(std::string_view path);

// The path as a case-blind file system compares it: every component in lower case. Two paths
// with the same key are one file on Windows.
std::string windows_name_key(std::string_view path);

}  // namespace tavorin::core
