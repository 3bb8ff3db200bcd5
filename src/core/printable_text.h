// Text that came from outside (a request path, a name from a reply), made fit for one log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin::core {

inline constexpr std::size_t PRINTABLE_TEXT_MAX_CHARS = 200;

// `outside` with every character that could end a line, move the cursor or start a terminal
// escape written as an escape: C0 controls and DEL as \xNN, C1 controls, the Unicode line and
// paragraph separators and the bidirectional overrides as \uNNNN, bytes that are not UTF-8 as
// \xNN, and the backslash itself as \\ so that an escape in the output always means one. Past
// `max_chars` characters the text is cut and ends in "...". Never throws.
std::string printable_text(std::string_view outside,
                           std::size_t max_chars = PRINTABLE_TEXT_MAX_CHARS);

}  // namespace tavorin::core
