// Checking, testing and saving the user's settings.
#include "appcore/settings_form.h"

#include <charconv>
#include <string_view>

#include "appcore/texts.h"
#include "core/api.h"
#include "core/json_text.h"
#include "sync/server_client.h"

namespace tavorin::appcore {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space becomes empty, which check_settings() then handles as a field
  // not filled in.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool has_control(const std::string& text) {
  // The bytes are read as unsigned: where char is signed, the bytes of an accented UTF-8 letter
  // would be negative and pass for control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool is_server_address(const std::string& url) {
  for (const char* scheme : {"https://", "http://"}) {
    const std::string prefix = scheme;
    if (url.rfind(prefix, 0) != 0) continue;
    const std::string rest = url.substr(prefix.size());
    const std::string host = rest.substr(0, rest.find('/'));
    // A request is the address followed by the endpoint: a query or a fragment would swallow it.
    return !host.empty() && host[0] != ':' && host[0] != '@' &&
           url.find_first_of(" ?#") == std::string::npos && !has_control(url);
  }
  return false;
}

}  // namespace

SettingsValues settings_values(const core::Config& cfg) {
  SettingsValues v;
  const core::ServerAccess access = cfg.server_access();
  v.server = access.url;
  v.api_key = access.key;
  v.pc_name = cfg.pc_name();
  v.sync_interval = cfg.sync_interval_text();
  return v;
}

// The pointer leads into `values`, so it is good only as long as that object; an unknown key gives
// null, which the caller must check.
std::string* setting_named(SettingsValues& values, const std::string& key) {
  if (key == "server") return &values.server;
  if (key == "api_key") return &values.api_key;
  if (key == "pc_name") return &values.pc_name;
  if (key == "sync_interval") return &values.sync_interval;
  return nullptr;
}

std::string masked_key(const std::string& key) {
  // A key of four characters or fewer is hidden whole, as its last four would be all of it. Longer
  // ones keep their length: "abcdefgh" shows as "****efgh".
  if (key.size() <= 4) return std::string(key.size(), '*');
  return std::string(key.size() - 4, '*') + key.substr(key.size() - 4);
}

SettingsCheck check_settings(const SettingsValues& typed, const char* changing) {
  SettingsValues v{trimmed(typed.server), trimmed(typed.api_key), trimmed(typed.pc_name),
                   trimmed(typed.sync_interval)};
  while (v.server.size() > 1 && v.server.back() == '/') v.server.pop_back();
  // Not set yet, and not what is being set now.
  auto unset = [changing](const std::string& value, std::string_view name) {
    return changing != nullptr && value.empty() && name != changing;
  };
  if (!unset(v.server, "server") && !is_server_address(v.server)) {
    return {std::nullopt, text::BAD_SERVER};
  }
  if (v.api_key.empty() && !unset(v.api_key, "api_key")) return {std::nullopt, text::EMPTY_KEY};
  // The key travels in a request header.
  if (v.api_key.find_first_of(" \t") != std::string::npos || has_control(v.api_key))
    return {std::nullopt, text::BAD_KEY};
  if (v.pc_name.empty()) return {std::nullopt, text::EMPTY_PC_NAME};
  if (has_control(v.pc_name)) return {std::nullopt, text::BAD_PC_NAME};
  // size() counts bytes, so an accented letter in UTF-8 uses up more than one of them.
  if (v.pc_name.size() > MAX_PC_NAME) return {std::nullopt, text::LONG_PC_NAME};
  int seconds = 0;
  const char* end = v.sync_interval.data() + v.sync_interval.size();
  const auto [at, ec] = std::from_chars(v.sync_interval.data(), end, seconds);
  // from_chars() stops at the first character that is no digit, so `at` must have reached the end:
  // "30s" is refused. A number too large for an int comes back as an error in `ec`.
  if (v.sync_interval.empty() || ec != std::errc() || at != end || seconds < MIN_SYNC_INTERVAL ||
      seconds > MAX_SYNC_INTERVAL)
    return {std::nullopt, text::BAD_INTERVAL};
  // Written back from the number, so "030" is kept as "30".
  v.sync_interval = std::to_string(seconds);
  return {v, {}};
}

core::KeySave apply_settings(core::Config& cfg, const SettingsValues& checked) {
  // `checked` must come from a successful check_settings(): std::stoi throws on text that is not a
  // number.
  cfg.set_user_settings(
      {{checked.server, checked.api_key}, checked.pc_name, std::stoi(checked.sync_interval)});
  return core::save_config(cfg);
}

ConnectionReport test_connection(const core::SettingsFiles& files, const SettingsValues& checked) {
  // The typed values go into a Config of their own, so a test leaves the settings in use
  // unchanged.
  core::Config probe(files, core::Json::object(), nullptr);
  probe.set_server_access({checked.server, checked.api_key});
  const core::ApiResult reply = sync::HttpServerClient(probe).info(0, 10).result;
  if (reply) return {Connection::key_accepted, text::KEY_ACCEPTED};
  switch (reply.failure) {
    case core::ApiFailure::key_refused:
      return {Connection::key_refused, text::KEY_REFUSED};
    case core::ApiFailure::unreachable:
    case core::ApiFailure::not_sent:
      return {Connection::unreachable, text::server_unreachable_test(reply.error)};
    case core::ApiFailure::server_error:
    case core::ApiFailure::refused:
    case core::ApiFailure::bad_reply:
      break;
  }
  return {Connection::server_error, text::server_error_test(reply.status, reply.reason)};
}

}  // namespace tavorin::appcore
