// What a later start of the app hands to the running one: its command line as one line of text,
// answered by an acknowledgement line. The channel that carries it (a local socket, a named
// pipe) belongs to the front end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::appcore {

// The answer of the running instance once it has taken a command line.
inline constexpr std::string_view INSTANCE_ACK = "ok\n";
// A command line is a few paths; a message longer than this is not ours.
inline constexpr std::size_t MAX_INSTANCE_MESSAGE = 64 * 1024;

// A later start's whole command line that tells the running instance to end (the installer and
// the uninstaller send it before they touch the program's files).
inline constexpr const char* QUIT_COMMAND = "--quit";

// The command line of a later start, made independent of that process's working folder.
std::vector<std::string> forwardable_args(std::vector<std::string> args);

// The arguments as a JSON array of texts in ASCII, ended by a line break. No value, after the log
// has been told why, for an argument that is not UTF-8: that start then hands nothing over.
std::optional<std::string> instance_message(const std::vector<std::string>& args);
// The arguments of one received line (with or without its line break and white space around);
// no value for a line that is not such an array.
std::optional<std::vector<std::string>> parse_instance_message(std::string_view line);

// While set, the running instance answers no later start, so that a start keeps trying until
// this process has gone and then claims the settings directory itself. Set while an update hands
// over to the new executable, which would otherwise forward its command line to the dying
// process. Any thread.
void refuse_second_starts(bool refuse);
bool second_starts_refused();

}  // namespace tavorin::appcore
