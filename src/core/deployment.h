// Deployment settings: the values an installation supplies and the source does not hold.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::core {

struct Deployment {
  std::string default_server;            // DEFAULT_SERVER; "" when not supplied
  std::string default_api_key;           // DEFAULT_API_KEY; "" when not supplied
  std::vector<std::string> old_servers;  // OLD_SERVERS, in order; empty: no legacy migration
  std::string update_base_url;           // "" means no update service
  // SHA-256 thumbprints (hex) of the certificates that may sign an update; empty: only the
  // certificate that signed the running executable may.
  std::vector<std::string> update_signers;
};

// Reads one deployment file. A missing file gives the empty deployment; a file that is not a
// JSON object, or a member of the wrong type, throws std::runtime_error naming the file.
Deployment read_deployment(const std::filesystem::path& file);

// Where the installed program finds its deployment file: beside the executable, then (Linux)
// <prefix>/share/tavorin/deployment.json relative to the executable's bin folder.
std::optional<std::filesystem::path> find_deployment_file();

// read_deployment(find_deployment_file()), or the empty deployment when there is none.
Deployment load_deployment();

}  // namespace tavorin::core
