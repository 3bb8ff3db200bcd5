// The administrator's commands of tavorin-server: the keys of the PCs, backups and checks of a
// data folder, run beside the serving process (or without it).
#pragma once

#include <ostream>

#include "server/command_line.h"

namespace tavorin::server {

// Runs options.command (anything but serve): what it made or found on `out`, a failure on
// `err`. Returns the exit status: 0 done (for check: nothing wrong found), 1 failed, 3 check
// found problems. A data folder owned by another user is refused, so that no file the server
// needs ends up owned by the wrong user.
int run_admin_command(const ServerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tavorin::server
