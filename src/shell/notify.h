// Desktop notifications: a balloon (Windows) or a freedesktop notification (Linux) for 5 s.
#pragma once

#include <string>

namespace tavorin::shell {

// Shows `title` and `message` for five seconds with an information (icon_info) or warning
// symbol. Callable from any thread; returns at once; never fails: a failure is one log line
// "Notification error: {error}".
void win_notify(const std::string& title, const std::string& message, bool icon_info = true);

}  // namespace tavorin::shell
