// The user's per-user secret store, which holds the sync server's access key.
// Linux: Secret Service through libsecret; Windows: Credential Manager.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavorin::core {

struct SecretStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored key, or no value when none is stored. Throws SecretStoreError when the store is
  // absent, refuses, or does not answer within the deadline.
  virtual std::optional<std::string> lookup() = 0;
  // Replaces the stored key. Throws SecretStoreError as lookup does.
  virtual void store(const std::string& key) = 0;
  // Deletes the stored key; nothing stored is no failure. Throws SecretStoreError as lookup.
  virtual void erase() = 0;
};

// The platform's store, holding one key under the name `account` (Windows: the generic
// credential "Tavorin/{account}"; Linux: a Secret Service item with the attributes
// application=tavorin, account={account}). Every call is bounded by `deadline`: a store that
// hangs (a locked keyring behind a prompter, a bus that never answers) gives a SecretStoreError.
std::unique_ptr<SecretStore> make_secret_store(
    std::chrono::milliseconds deadline = std::chrono::milliseconds(2000),
    const std::string& account = "sync-server");

// The store's name for the access key of one settings folder: each folder is its own PC
// identity (its own config.json and hash state), so it keeps its own key.
std::string access_key_account(const std::filesystem::path& settings_dir);

}  // namespace tavorin::core
