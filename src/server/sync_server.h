// tavorin-server's HTTP(S) front: the sync requests behind the access key, the update service
// without it, JSON errors for everything refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "server/access_keys.h"
#include "server/command_line.h"
#include "server/key_guard.h"
#include "server/releases.h"
#include "server/sync_store.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace tavorin::server {

// The connection layer (server/http_front.h), kept out of this header so that its includers do
// not compile cpp-httplib.
class HttpFront;
struct Refusal;
struct RequestHead;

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

  // From now on the keys are those of `file`, read again at a request when its size, time or
  // identity changed: a key added or revoked counts from the next request. A file that cannot
  // be read or is malformed leaves the keys as they were and says why in the log.
  void follow_key_file(std::filesystem::path file);
  // Reads the followed key file and, with TLS, the certificate and key again now (what SIGHUP
  // does; the certificate files are also watched). Never throws: the log says what changed,
  // or why the old keys or certificate stay.
  void reload();

  int port() const { return port_; }
  // "http://HOST:PORT" or "https://HOST:PORT".
  std::string base_url() const;
  SyncStore& store() { return store_; }

 private:
  void install_routes();
  void read_and_store_push(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& content, bool appends);
  void store_push(const httplib::Request& req, httplib::Response& res, PushBatch batch,
                  bool appends, bool copies);
  void read_and_store_blocks(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& content);
  // The largest /push/blocks body: a file of options_.max_file_size sent whole, and its records.
  std::size_t blocks_body_limit() const;
  std::optional<Refusal> admit(const RequestHead& head);
  // Whom the limits on key guessing count this request by.
  std::string client_of(const RequestHead& head) const;
  // The keys for this request, read again first when the followed file changed.
  std::shared_ptr<const AccessKeys> current_keys(bool forced = false);
  // The label of the request's key, for the log ("" when it carries none that is known).
  std::string key_label(const httplib::Request& req);
  void note_key_use(const AccessKey& key);
  void flush_key_uses();
  // Forgets what the history holds past the retention; a failure is logged.
  void prune_history();
  bool reload_tls();
  void watch(std::stop_token stop);
  // Ends the watcher, its last key uses stored; any thread, any number of times.
  void stop_watching();
  std::string body_too_large() const;
  // The release the update service offers; no value, with the error reply already set, when
  // nothing usable is published.
  std::optional<Release> published_release(httplib::Response& res) const;

  // What tells a changed file from the one seen before: rename-over and in-place writes alike.
  struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stamp_of(const std::filesystem::path& file);

  ServerOptions options_;
  std::mutex keys_lock_;  // guards keys_, key_file_, key_file_seen_
  std::shared_ptr<const AccessKeys> keys_;
  std::filesystem::path key_file_;
  FileStamp key_file_seen_;
  std::mutex uses_lock_;
  std::unordered_map<std::string, std::int64_t> pending_uses_;  // by digest, not yet stored
  std::mutex tls_lock_;  // one reload of the certificate at a time
  FileStamp cert_seen_, cert_key_seen_;
  std::mutex watch_lock_;
  std::condition_variable_any watch_wake_;
  std::mutex stop_lock_;
  std::jthread watcher_;
  KeyGuard key_guard_;
  SyncStore store_;
  std::unique_ptr<HttpFront> http_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace tavorin::server
