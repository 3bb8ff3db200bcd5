// Quoting rules of the freedesktop.org Desktop Entry standard (Exec key) and of the POSIX shell.
#include "shell/desktop_entry.h"

namespace tavorin::shell {

// Quotes single arguments for a desktop file's Exec line and for shell scripts. The desktop form
// is built in two passes, since a reader undoes the file's string escapes first and the Exec
// quoting second.
std::string desktop_exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  if (quote) quoted.push_back('"');

  // A $ became \$ above and becomes \\$ here.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string shell_word(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    // The quoted part closes, an escaped quote follows and a new part opens: it's becomes
    // 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace tavorin::shell
