// tavorin-server's HTTP(S) front: the sync requests behind the access key, the update service
// without it, JSON errors for everything refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/access_keys.h"
#include "server/command_line.h"
#include "server/http_front.h"
#include "server/key_guard.h"
#include "server/releases.h"
#include "server/sync_store.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace tavorin::server {

inline constexpr const char* SERVER_VERSION = TAVORIN_VERSION;  // the program's own version

class SyncServer {
 public:
  // Opens the store and, with a certificate, the TLS context. Throws std::runtime_error (or a
  // SqliteError) with a description when either cannot be used.
  SyncServer(ServerOptions options, AccessKeys keys);
  ~SyncServer();  // stops the server
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  // Binds the listening socket and returns the port. Throws std::runtime_error when the
  // address cannot be bound. Ignores SIGPIPE for the whole process (a client that goes away
  // mid-reply must not end the server).
  int bind();
  // Serves until stop(); needs bind() first.
  void run();
  // bind() and run() on a thread of its own; returns once requests are being accepted.
  void start();
  // Stops accepting, lets running requests finish, and returns. Safe from any thread.
  void stop();

  int port() const { return port_; }
  // "http://HOST:PORT" or "https://HOST:PORT".
  std::string base_url() const;
  SyncStore& store() { return store_; }

 private:
  void install_routes();
  std::optional<Refusal> admit(const RequestHead& head);
  std::string body_too_large() const;
  // The release the update service offers; no value, with the error reply already set, when
  // nothing usable is published.
  std::optional<Release> published_release(httplib::Response& res) const;

  ServerOptions options_;
  AccessKeys keys_;
  KeyGuard key_guard_;
  SyncStore store_;
  std::unique_ptr<HttpFront> http_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace tavorin::server
