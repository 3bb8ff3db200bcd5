// The per-project options the server holds, so that every PC of a project agrees on them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "core/settings.h"
#include "sync/server_client.h"

namespace tavorin::sync {

struct ProjectOptions {
  bool gitignore = false;  // the project's .gitignore files count as ignore rules
  bool deletions = false;  // a file deleted on one PC is deleted on every PC
  // The server holds the deletions option (one of an earlier time does not, and cannot have it
  // turned on).
  bool offers_deletions = false;
};

// A server that holds no options (it answers /options with 404), or not the one asked for (it
// leaves it out of its reply): the option is off there and cannot be set.
struct OptionsUnsupported : std::runtime_error {
  OptionsUnsupported() : std::runtime_error("the server holds no project options") {}
};

// The project's options on the server; all off on a server that holds none. Throws
// TransferError when the server gives no reply.
ProjectOptions read_project_options(ServerClient& server, const std::string& project);
ProjectOptions read_project_options(const core::Config& cfg, const std::string& project);

// Sets the option `name` (one of core::PROJECT_OPTIONS) of the project and returns the options
// as the server then holds them. Throws OptionsUnsupported for a server without that option,
// std::invalid_argument for an unknown name, std::runtime_error with the server's words when it
// refuses (no such project), TransferError when it gives no reply.
ProjectOptions set_project_option(ServerClient& server, const std::string& project,
                                  const std::string& name, bool value);
// The two above on the server `cfg` names.
ProjectOptions set_project_option(const core::Config& cfg, const std::string& project,
                                  const std::string& name, bool value);

// The option's value in `options`; throws std::invalid_argument for an unknown name.
bool option_value(const ProjectOptions& options, const std::string& name);

}  // namespace tavorin::sync
