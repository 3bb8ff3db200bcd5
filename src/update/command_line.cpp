// Quoting a Windows command line so that the receiving process splits it back unchanged.
#include "update/process.h"

namespace tavorin::update {
namespace {

// The rules of CommandLineToArgvW for every argument after the first: backslashes are literal
// unless they precede a quote, where each pair becomes one backslash.
void append_quoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::string& exe,
                                 const std::vector<std::string>& arguments) {
  // The program name is split by simpler rules (quotes only, no escapes); a Windows path cannot
  // hold a quote, so quoting it whole is always right.
  std::string line = "\"" + exe + "\"";
  for (const std::string& arg : arguments) {
    line += ' ';
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace tavorin::update
