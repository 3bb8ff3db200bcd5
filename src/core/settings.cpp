// Loading and saving config.json and hashes.json, and the access key's way to the secret store.
#include "core/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/project_list.h"

namespace tavorin::core {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// config.json's members besides the project list.
constexpr const char* SERVER = "server";
constexpr const char* API_KEY = "api_key";
constexpr const char* PC_NAME = "pc_name";
constexpr const char* SYNC_INTERVAL = "sync_interval";

std::string text_of(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What became of the key when the store failed; each is said once per process, not at every
// save, since a store that is absent stays absent.
enum class KeyFate { not_read, left_in_file, memory_only };

void report_store_failure(KeyFate fate, const std::string& what,
                          const std::filesystem::path& file) {
  static std::atomic<bool> reported[3] = {false, false, false};
  if (reported[static_cast<int>(fate)].exchange(true)) return;
  switch (fate) {
    case KeyFate::not_read:
      log::warning("Secret store unavailable, no stored access key can be read: " + what);
      break;
    case KeyFate::left_in_file:
      log::warning("Secret store unavailable, access key left in " + file.string() +
                   " (readable only by this user) until the store takes it: " + what);
      break;
    case KeyFate::memory_only:
      log::warning("Secret store unavailable, access key kept in memory only: " + what);
      break;
  }
}

std::optional<std::string> lookup_stored_key(SecretStore* secrets) {
  if (!secrets) return std::nullopt;
  try {
    return secrets->lookup();
  } catch (const std::exception& e) {
    report_store_failure(KeyFate::not_read, e.what(), {});
    return std::nullopt;
  }
}

}  // namespace

SettingsFiles SettingsFiles::in(const std::filesystem::path& dir) {
  return {dir, dir / "config.json", dir / "hashes.json", dir / "app.log"};
}

Config::Config(SettingsFiles files, Json data, std::shared_ptr<SecretStore> secrets)
    : files_(std::move(files)),
      data_(std::make_unique<Json>(std::move(data))),
      secrets_(std::move(secrets)) {}

Config::Config(Config&& other) noexcept
    : files_(std::move(other.files_)),
      data_(std::move(other.data_)),
      secrets_(std::move(other.secrets_)),
      key_in_file_(std::move(other.key_in_file_)) {}

Config::~Config() = default;

Json Config::snapshot() const {
  std::lock_guard guard(lock_);
  return *data_;
}

ServerAccess Config::server_access() const {
  std::lock_guard guard(lock_);
  return {text_of(*data_, SERVER), text_of(*data_, API_KEY)};
}

std::string Config::server_url() const {
  std::lock_guard guard(lock_);
  return text_of(*data_, SERVER);
}

std::string Config::pc_name() const {
  std::lock_guard guard(lock_);
  return text_of(*data_, PC_NAME);
}

std::optional<long long> Config::sync_interval() const {
  std::lock_guard guard(lock_);
  const auto it = data_->find(SYNC_INTERVAL);
  if (it == data_->end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned())
    return static_cast<long long>(
        std::min<std::uint64_t>(it->get<std::uint64_t>(), MAX_STORED_INTERVAL));
  if (it->is_number_integer())
    return std::clamp<long long>(it->get<long long>(), -MAX_STORED_INTERVAL, MAX_STORED_INTERVAL);
  const double seconds =
      std::clamp<double>(it->get<double>(), -MAX_STORED_INTERVAL, MAX_STORED_INTERVAL);
  return static_cast<long long>(seconds);
}

std::string Config::sync_interval_text() const {
  std::lock_guard guard(lock_);
  const auto it = data_->find(SYNC_INTERVAL);
  if (it == data_->end()) return std::to_string(DEFAULT_SYNC_INTERVAL);
  return it->is_string() ? it->get<std::string>() : it->dump();
}

void Config::set_server_access(const ServerAccess& access) {
  std::lock_guard guard(lock_);
  (*data_)[SERVER] = access.url;
  (*data_)[API_KEY] = access.key;
}

void Config::set_pc_name(const std::string& name) {
  std::lock_guard guard(lock_);
  (*data_)[PC_NAME] = name;
}

void Config::set_user_settings(const UserSettings& settings) {
  std::lock_guard guard(lock_);
  (*data_)[SERVER] = settings.access.url;
  (*data_)[API_KEY] = settings.access.key;
  (*data_)[PC_NAME] = settings.pc_name;
  (*data_)[SYNC_INTERVAL] = settings.sync_interval;
}

bool Config::fill_in_pc_name() {
  // The host name is asked for before the lock is taken.
  const std::string fallback = default_pc_name();
  std::lock_guard guard(lock_);
  if (!text_of(*data_, PC_NAME).empty()) return false;
  (*data_)[PC_NAME] = fallback;
  return true;
}

std::string access_key_account(const std::filesystem::path& settings_dir) {
  return "sync-server:" + settings_dir.string();
}

std::string default_pc_name() {
  return "PC-" + host_name();
}

Config load_config(const SettingsFiles& files, const Deployment& deployment,
                   std::shared_ptr<SecretStore> secrets) {
  std::error_code ec;
  if (!std::filesystem::exists(files.config, ec)) {
    std::string key = lookup_stored_key(secrets.get()).value_or(deployment.default_api_key);
    Json fresh = Json::object();
    fresh[SERVER] = deployment.default_server;
    fresh[API_KEY] = key;
    fresh[PC_NAME] = default_pc_name();
    start_project_list(fresh);
    fresh[SYNC_INTERVAL] = DEFAULT_SYNC_INTERVAL;
    return Config(files, std::move(fresh), std::move(secrets));
  }

  Json data;
  try {
    std::string text = read_file(files.config);
    if (text.starts_with(UTF8_BOM)) text.erase(0, UTF8_BOM.size());
    data = parse_json(text);
  } catch (const std::exception& e) {
    throw ConfigError("Cannot read " + files.config.string() + ": " + e.what());
  }
  if (!data.is_object())
    throw ConfigError("Cannot read " + files.config.string() + ": not a JSON object");
  try {
    check_project_list(data);
  } catch (const ProjectListError& e) {
    throw ConfigError("Cannot read " + files.config.string() + ": " + e.what());
  }

  std::optional<std::string> key_in_file;
  auto present_key = data.find(API_KEY);
  if (present_key != data.end() && present_key->is_string()) {
    key_in_file = present_key->get<std::string>();
  } else {
    data[API_KEY] = lookup_stored_key(secrets.get()).value_or(deployment.default_api_key);
  }

  Config cfg(files, std::move(data), std::move(secrets));
  cfg.key_in_file_ = std::move(key_in_file);

  const std::string server = cfg.server_url();
  bool legacy = false;
  for (const std::string& old : deployment.old_servers)
    legacy = legacy || (!server.empty() && server == old);
  if (legacy && !deployment.default_server.empty()) {
    cfg.change([&](Json& d) { d[SERVER] = deployment.default_server; });
    save_config(cfg);
    log::info("Migrated server URL to " + deployment.default_server);
  }
  return cfg;
}

KeySave save_config(Config& cfg) {
  const std::string key = cfg.server_access().key;
  // The store may take up to its deadline: never while holding the settings lock.
  bool stored = false;
  std::string store_error;
  if (cfg.secrets_ && !key.empty()) {
    try {
      cfg.secrets_->store(key);
      stored = true;
    } catch (const std::exception& e) {
      store_error = e.what();
    }
  }
  // The writers' lock first, so that writes land in the order their copies were taken; the
  // settings lock only for the copy.
  std::lock_guard writer(cfg.write_lock_);
  Json on_disk = Json::object();
  bool key_written = false;
  {
    std::lock_guard guard(cfg.lock_);
    if (stored) cfg.key_in_file_.reset();
    for (const auto& [name, value] : cfg.data_->items()) {
      bool keep_key = cfg.key_in_file_ && value.is_string() && value == *cfg.key_in_file_;
      if (name != API_KEY || keep_key) on_disk[name] = value;
      key_written = key_written || (name == API_KEY && keep_key);
      // A new key that no store took must not cost the one the file held: it stays there.
      if (name == API_KEY && !keep_key && !stored && cfg.key_in_file_) {
        on_disk[name] = *cfg.key_in_file_;
      }
    }
  }
  if (!store_error.empty()) {
    report_store_failure(key_written ? KeyFate::left_in_file : KeyFate::memory_only, store_error,
                         cfg.files_.config);
  }
  // Like everything in the settings folder, for this user alone (it may hold the key).
  write_file_atomically(cfg.files_.config, json_indented(on_disk), FileAccess::owner_only);
  KeySave outcome;
  outcome.kept = store_error.empty() || key_written;
  outcome.store_error = std::move(store_error);
  return outcome;
}

}  // namespace tavorin::core
