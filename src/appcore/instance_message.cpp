// The single-instance message in its JSON form.
#include "appcore/instance_message.h"

#include <atomic>
#include <exception>

#include "core/json_text.h"
#include "core/log.h"
#include "core/platform.h"

namespace tavorin::appcore {
namespace {

// Turns a command line into one line of JSON text and back, and holds the process-wide flag that
// says whether later starts are turned away. A sender passes its arguments through
// forwardable_args and then instance_message; the receiver gives the line to
// parse_instance_message. The flag is only stored here: the code that answers later starts has to
// ask for it.
std::atomic<bool> refusing{false};

}  // namespace

std::vector<std::string> forwardable_args(std::vector<std::string> args) {
  // Only a leading --add with a folder that is not empty is rewritten; testing the size first
  // keeps both reads inside the vector.
  if (args.size() >= 2 && args[0] == "--add" && !args[1].empty())
    args[1] = core::absolute_path(args[1]).string();
  return args;
}

std::optional<std::string> instance_message(const std::vector<std::string>& args) {
  try {
    core::Json message = core::Json::array();
    for (const auto& a : args) message.push_back(a);
    return core::json_compact_ascii(message) + "\n";
  } catch (const std::exception& e) {
    core::log::error(std::string("Cannot hand the command line to the running Tavorin: ") +
                     e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> parse_instance_message(std::string_view line) {
  while (!line.empty() &&
         (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  try {
    const core::Json message = core::parse_json(std::string(line));
    if (!message.is_array()) return std::nullopt;
    std::vector<std::string> args;
    for (const core::Json& a : message) {
      // One element that is not a text rejects the whole line: ["--add", 5] gives no value, while
      // [] gives an empty command line.
      if (!a.is_string()) return std::nullopt;
      args.push_back(a.get<std::string>());
    }
    return args;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void refuse_second_starts(bool refuse) {
  refusing = refuse;
}

bool second_starts_refused() {
  return refusing;
}

}  // namespace tavorin::appcore
