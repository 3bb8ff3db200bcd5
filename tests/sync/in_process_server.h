// tavorin-server in the test's process, for the sync tests that run on Linux: its data under a
// folder of the test's, a port of its own, the access key "test-key".
#pragma once

#include <filesystem>
#include <memory>

#include "server/sync_server.h"

namespace tavorin::test {

// The options of such a server with its data in `dir`/server-data (made now) and any free port,
// for a test that changes some before it starts the server.
inline server::ServerOptions sync_server_options(const std::filesystem::path& dir) {
  server::ServerOptions options;
  options.data_dir = dir / "server-data";
  options.port = 0;
  std::filesystem::create_directories(options.data_dir);
  return options;
}

// The server with `options`, started.
inline std::unique_ptr<server::SyncServer> start_sync_server(const server::ServerOptions& options) {
  auto started = std::make_unique<server::SyncServer>(options, server::AccessKeys({"test-key"}));
  started->start();
  return started;
}

inline std::unique_ptr<server::SyncServer> start_sync_server(const std::filesystem::path& dir) {
  return start_sync_server(sync_server_options(dir));
}

}  // namespace tavorin::test
