// tavorin-cli: sync, import and manage Tavorin projects without the desktop app.
#include "cli/commands.h"
#include "cli/console.h"
#include "core/platform.h"

int main(int argc, char** argv) {
  tavorin::core::forbid_session_bus_autolaunch();
  return tavorin::cli::run_cli(tavorin::cli::utf8_arguments(argc, argv));
}
