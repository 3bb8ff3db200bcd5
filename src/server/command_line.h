// The command line of tavorin-server and the settings it yields.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavorin::server {

inline constexpr int DEFAULT_PORT = 7850;
// The largest legal batch: 49 files under 5 MiB together plus one file of 50 MiB, in Base64,
// with room for 50 long paths written as \u escapes.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 80 * 1024 * 1024;
inline constexpr std::int64_t DEFAULT_PAGE_BYTES = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds DEFAULT_HEAD_DEADLINE{10000};

inline constexpr int DEFAULT_HISTORY_DAYS = 30;

// The largest file a client that sends and takes files in pieces may sync (clients of the whole-
// file requests keep their 50 MiB). 512 MiB by default: a file's content is one SQLite blob,
// which cannot pass about 1 GB (SQLITE_MAX_LENGTH), and every version the history keeps of such
// a file is as large again; an operator with the disk for it raises it up to MAX_FILE_SIZE_CAP.
inline constexpr std::int64_t DEFAULT_MAX_FILE_SIZE = 512LL * 1024 * 1024;
inline constexpr std::int64_t MAX_FILE_SIZE_FLOOR = 52428800;
inline constexpr std::int64_t MAX_FILE_SIZE_CAP = 1000000000;

inline constexpr const char* DEFAULT_CONFIG_FILE = "/etc/tavorin-server.conf";

// What the program is asked to do: serve (no command word), or one of the administrator's
// commands on a data folder or key file.
enum class Command { serve, keys_add, keys_list, keys_revoke, backup, check };

struct ServerOptions {
  Command command = Command::serve;
  std::string label;                  // of keys add and keys revoke
  std::filesystem::path backup_file;  // DEST of backup
  std::filesystem::path config_file;  // the file the options were read from, if any
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  int port = DEFAULT_PORT;  // 0: any free port
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path api_key_file;  // empty: <data>/api-keys, created when absent
  std::filesystem::path releases_dir;  // empty: <data>/releases
  bool plain_http_off_loopback = false;
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  std::int64_t page_bytes = DEFAULT_PAGE_BYTES;  // of a /pull or /fetch page
  // The largest file taken in pieces (/push/blocks) and given in pieces (/fetch/ranges).
  std::int64_t max_file_size = DEFAULT_MAX_FILE_SIZE;
  std::size_t list_page_files = 5000;  // entries of a /list page
  // From a connection's arrival (or its previous answer) to a whole request head, the TLS
  // handshake included.
  std::chrono::milliseconds head_deadline{DEFAULT_HEAD_DEADLINE};
  // Connections one address (an IPv6 /64 network) may hold open at once.
  std::size_t connections_per_address = 32;
  // Refused keys an address may send within a minute before its requests are refused (429)
  // for a minute; 0: never.
  std::size_t key_attempts = 10;
  // Requests with a body over 8 MiB read at once; the others wait their turn.
  std::size_t large_bodies = 2;
  // A reverse proxy's address: its requests count by the client address it appends to
  // X-Forwarded-For, and its connections are not capped per address. Empty: none.
  std::string trusted_proxy;
  // Days a version that a push replaced, or a deleted file, stays restorable.
  int history_days = DEFAULT_HISTORY_DAYS;
  bool help = false;

  bool tls() const { return !cert_file.empty(); }
  std::filesystem::path effective_api_key_file() const;
  std::filesystem::path effective_releases_dir() const;
};

// A command line that cannot be used; the text says why.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name: an optional command word ("keys add LABEL",
// "keys list", "keys revoke LABEL", "backup DEST", "check"), then the options.
// `--config FILE` reads options from FILE first: one "name = value" per line, the names of the
// long options without "--" (insecure-plain-http = true), "#" comments; what the command line
// says wins. Without --config and --data, `default_config` is read when it exists.
// Throws UsageError for an unknown command or option (in the file too, with its line), a
// missing value, a bad HOST:PORT, --cert without --key (or the reverse), a missing --data (the
// key commands take --api-key-file instead), and, for serving, plain HTTP on an address other
// than loopback without --insecure-plain-http.
ServerOptions parse_command_line(const std::vector<std::string>& args,
                                 const std::filesystem::path& default_config = DEFAULT_CONFIG_FILE);

std::string usage_text();

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

}  // namespace tavorin::server
