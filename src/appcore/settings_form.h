// The settings a user may change without editing config.json: the server address, the access
// key, this PC's name and the sync interval. Their check, the connection test and the save live
// here, so that every front end's settings window and `tavorin-cli config` behave alike.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/settings.h"

namespace tavorin::appcore {

// The four settings as a form holds them: texts, as typed.
struct SettingsValues {
  std::string server;
  std::string api_key;
  std::string pc_name;
  std::string sync_interval;  // whole seconds
};

// The names tavorin-cli shows and takes for them (config.json names them alike).
inline constexpr const char* SETTING_KEYS[] = {"server", "api_key", "pc_name", "sync_interval"};

// The values in cfg now; a missing sync_interval reads as its default, 30.
SettingsValues settings_values(const core::Config& cfg);

// The value named by a key of SETTING_KEYS; nullptr for another name.
std::string* setting_named(SettingsValues& values, const std::string& key);

// The key as it may be shown: all but its last four characters hidden.
std::string masked_key(const std::string& key);

inline constexpr int MIN_SYNC_INTERVAL = 5;
inline constexpr int MAX_SYNC_INTERVAL = 86400;
inline constexpr std::size_t MAX_PC_NAME = 64;

// The values as they will be saved (trimmed; the server without a trailing slash), or the
// message that names the first bad one. With `changing` (a setting's name), the values are set
// one at a time, as tavorin-cli's `config` does: the server and the key may still be empty on
// a PC not yet set up, unless it is the one being set; every value given is checked as always.
struct SettingsCheck {
  std::optional<SettingsValues> values;
  std::string problem;
};
SettingsCheck check_settings(const SettingsValues& typed, const char* changing = nullptr);

// Puts checked values into cfg and saves it whole with save_config: the key to the secret
// store, the rest to config.json. Throws std::runtime_error when config.json cannot be
// written (the values stay in memory, as with every save). Says what became of the key.
core::KeySave apply_settings(core::Config& cfg, const SettingsValues& checked);

// What "Prova connessione" found: GET /info at the checked server with the checked key.
enum class Connection { unreachable, key_accepted, key_refused, server_error };
struct ConnectionReport {
  Connection found = Connection::unreachable;
  std::string text;  // the sentence the window shows
};
// Never on the UI thread: it waits for the network (one attempt, 10 s). `files` is only for the
// request's context; nothing is read from or written to them.
ConnectionReport test_connection(const core::SettingsFiles& files, const SettingsValues& checked);

// What the settings window of a front end works through; see FrontEnd::show_settings.
struct SettingsForm {
  SettingsValues initial;
  // Checks and, when the values pass, saves them: "" then; else the message to show, and the
  // window stays open. UI thread.
  std::function<std::string(const SettingsValues& typed)> save;
  // Checks, then tests the connection on a worker. `done` gets the sentence to show, on the UI
  // thread, possibly after the window has closed (it must guard itself).
  std::function<void(const SettingsValues& typed, std::function<void(const std::string&)> done)>
      test;
};

}  // namespace tavorin::appcore
