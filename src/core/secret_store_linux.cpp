// The access key in the Secret Service (libsecret), every call bounded by a deadline: libsecret
// can wait 25 s for a missing service, or for ever behind a keyring prompter.
#include <libsecret/secret.h>

#include <future>
#include <thread>

#include "core/deadline.h"
#include "core/platform.h"
#include "core/secret_store.h"

namespace tavorin::core {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.tavorin.AccessKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::chrono::milliseconds deadline, std::string account)
      : deadline_(deadline), account_(std::move(account)) {}

  std::optional<std::string> lookup() override {
    require_session_bus();
    std::string account = account_;
    return within_deadline<SecretStoreError, std::optional<std::string>>(
        deadline_, "the secret store", [account]() -> std::optional<std::string> {
          GError* err = nullptr;
          gchar* value =
              secret_password_lookup_sync(schema(), nullptr, &err, "application", "tavorin",
                                          "account", account.c_str(), nullptr);
          if (err) throw SecretStoreError(take_error(err, "lookup failed"));
          if (!value) return std::nullopt;
          std::string key = value;
          secret_password_free(value);
          return key;
        });
  }

  void store(const std::string& key) override {
    require_session_bus();
    std::string account = account_;
    within_deadline<SecretStoreError, bool>(deadline_, "the secret store", [account, key]() {
      GError* err = nullptr;
      gboolean ok = secret_password_store_sync(
          schema(), SECRET_COLLECTION_DEFAULT, "Tavorin sync server access key", key.c_str(),
          nullptr, &err, "application", "tavorin", "account", account.c_str(), nullptr);
      if (err || !ok) throw SecretStoreError(take_error(err, "store failed"));
      return true;
    });
  }

  void erase() override {
    require_session_bus();
    std::string account = account_;
    within_deadline<SecretStoreError, bool>(deadline_, "the secret store", [account]() {
      GError* err = nullptr;
      // False without an error when there was nothing to clear.
      secret_password_clear_sync(schema(), nullptr, &err, "application", "tavorin", "account",
                                 account.c_str(), nullptr);
      if (err) throw SecretStoreError(take_error(err, "clear failed"));
      return true;
    });
  }

 private:
  static void require_session_bus() {
    if (!has_session_bus()) throw SecretStoreError("no D-Bus session bus");
  }

  std::chrono::milliseconds deadline_;
  std::string account_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_store(std::chrono::milliseconds deadline,
                                               const std::string& account) {
  return std::make_unique<SecretServiceStore>(deadline, account);
}

}  // namespace tavorin::core
