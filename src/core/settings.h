// The settings object `cfg` with its lock, config.json, hashes.json and the access key.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/deployment.h"
#include "core/json_fwd.h"
#include "core/secret_store.h"

namespace tavorin::core {

// The files of one settings directory.
struct SettingsFiles {
  std::filesystem::path dir;
  std::filesystem::path config;  // config.json
  std::filesystem::path hashes;  // hashes.json
  std::filesystem::path log;     // app.log

  static SettingsFiles in(const std::filesystem::path& dir);
};

// An unreadable config.json: the message names the file and the parse error.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What became of the access key at a save: `kept` is false when the save could not keep it
// anywhere (the store refused it and config.json did not hold it); `store_error` then holds the
// store's failure.
struct KeySave {
  bool kept = true;
  std::string store_error;
};

// The sync server and the key this PC presents to it.
struct ServerAccess {
  std::string url;
  std::string key;
};

// The pause between automatic syncs when the settings name none.
inline constexpr long long DEFAULT_SYNC_INTERVAL = 30;
// A stored interval reads as at most this many seconds either way (about 31 years).
inline constexpr long long MAX_STORED_INTERVAL = 1'000'000'000;

// The settings a user changes without editing config.json, as they are saved.
struct UserSettings {
  ServerAccess access;
  std::string pc_name;
  long long sync_interval = DEFAULT_SYNC_INTERVAL;
};

// `cfg`: the settings JSON object in memory, with the settings lock. Every access holds the
// lock for that access only; nothing waits for anything else while holding it, a disk least of
// all. The files of the settings folder that are rewritten whole (config.json, hashes.json) are
// written under a second lock, the writers' lock, one writer at a time: a writer copies what it
// needs under the settings lock and writes outside it.
class Config {
 public:
  Config(SettingsFiles files, Json data, std::shared_ptr<SecretStore> secrets);
  // Moving is for handing a freshly loaded object to its owner, before any thread shares it.
  Config(Config&& other) noexcept;
  Config& operator=(Config&&) = delete;
  ~Config();

  const SettingsFiles& files() const { return files_; }

  // A copy of the whole object.
  Json snapshot() const;

  // The settings by name, each read or written in one hold of the lock. A text setting that is
  // absent or not a text reads as ""; a write leaves every other member as it was. The project
  // list has its own module (core/project_list.h).
  ServerAccess server_access() const;
  std::string server_url() const;
  std::string pc_name() const;
  // The interval in whole seconds: nullopt when absent or not a number; a fraction is cut
  // toward zero and the value held within MAX_STORED_INTERVAL either way.
  std::optional<long long> sync_interval() const;
  // The interval as a form shows it: "30" when absent, a text as it is, any other value in its
  // JSON form.
  std::string sync_interval_text() const;
  void set_server_access(const ServerAccess& access);
  void set_pc_name(const std::string& name);
  void set_user_settings(const UserSettings& settings);
  // Names this PC default_pc_name() when its name is absent, not a text or empty (every push
  // and pull sends it); true when it did. Not saved.
  bool fill_in_pc_name();

  // Runs f(const Json&) / f(Json&) holding the lock and returns its result: for the modules
  // that own a part of the object (the project list), never to reach a setting by its name.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard guard(lock_);
    return f(static_cast<const Json&>(*data_));
  }
  template <class F>
  decltype(auto) change(F&& f) {
    std::lock_guard guard(lock_);
    return f(*data_);
  }
  // Runs f() holding the writers' lock and not the settings lock: readers and changers of the
  // settings go on while f writes.
  template <class F>
  decltype(auto) write_files(F&& f) {
    std::lock_guard guard(write_lock_);
    return f();
  }

 private:
  friend Config load_config(const SettingsFiles& files, const Deployment& deployment,
                            std::shared_ptr<SecretStore> secrets);
  friend KeySave save_config(Config& cfg);

  SettingsFiles files_;
  // Held apart so that this header needs only the JSON type's name.
  std::unique_ptr<Json> data_;
  std::shared_ptr<SecretStore> secrets_;
  // The key config.json itself held when loaded, until the store has taken it over.
  std::optional<std::string> key_in_file_;
  mutable std::mutex lock_;
  std::mutex write_lock_;  // taken before lock_ when both are held
};

// Loads config.json (or builds the five defaults when it is absent), puts the access key under
// `api_key` (config.json, else the secret store, else the deployment's default key) and runs
// the legacy migration. A leading UTF-8 byte-order mark is accepted. Throws ConfigError when the
// file cannot be read or parsed, is not a JSON object or holds a project list that is not one
// (core/project_list.h); the file is never touched then.
Config load_config(const SettingsFiles& files, const Deployment& deployment,
                   std::shared_ptr<SecretStore> secrets);

// Writes the key to the secret store, then the whole object except `api_key` to config.json
// (atomically). When the store refuses, the key stays in memory and one log line says so; the
// file never receives a key it did not hold, and a key it held stays in it until a store takes it
// or another key (dropping it then would lose it for good). Throws std::runtime_error when the
// file cannot be written; the old file stays whole. Says what became of the key.
KeySave save_config(Config& cfg);

// "PC-" followed by the host name.
std::string default_pc_name();

}  // namespace tavorin::core
