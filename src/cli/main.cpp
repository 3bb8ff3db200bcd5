// tavorin-cli: sync, import and manage Tavorin projects without the desktop app.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavorin::run_cli(args);
}
