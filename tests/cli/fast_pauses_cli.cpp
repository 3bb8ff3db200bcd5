// tavorin-cli with the pauses between a request's attempts at a fiftieth of their length
// (tests/support/fast_pauses.h), for the tests of what the program does once its requests have
// failed, not of how long it waited for them.
#include "../support/fast_pauses.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "core/platform.h"

int main(int argc, char** argv) {
  tavorin::core::forbid_session_bus_autolaunch();
  tavorin::test::FastPauses pauses;
  return tavorin::cli::run_cli(tavorin::cli::utf8_arguments(argc, argv));
}
