// Quoting for freedesktop .desktop files and POSIX shell scripts.
#pragma once

#include <string>
#include <string_view>

namespace tavorin::shell {

// One argument of an Exec key as the freedesktop.org Desktop Entry standard wants it: in double
// quotes (with \" \` \$ \\ inside) when it holds a reserved character or is empty, "%" doubled, and
// then the string-value escapes (\\ \n \t \r) that a desktop file applies before unquoting.
std::string desktop_exec_argument(std::string_view arg);

// A word for /bin/sh: in single quotes, each ' written as '\''.
std::string shell_word(std::string_view arg);

}  // namespace tavorin::shell
