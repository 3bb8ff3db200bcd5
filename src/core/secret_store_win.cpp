// The access key in the Windows Credential Manager: a generic credential "Tavorin/{account}"
// of the current user, its blob the key's UTF-8 bytes.
#include <windows.h>

#include <wincred.h>

#include <functional>
#include <future>
#include <thread>

#include "core/deadline.h"
#include "core/secret_store.h"
#include "core/utf16_win.h"

namespace tavorin::core {
namespace {

class CredentialManagerStore final : public SecretStore {
 public:
  CredentialManagerStore(std::chrono::milliseconds deadline, const std::string& account)
      : deadline_(deadline), target_(L"Tavorin/" + to_wide(account)) {}

  std::optional<std::string> lookup() override {
    std::wstring target = target_;
    return within_deadline<SecretStoreError, std::optional<std::string>>(
        deadline_, "the Credential Manager", [target]() -> std::optional<std::string> {
          PCREDENTIALW cred = nullptr;
          if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::nullopt;
            throw SecretStoreError("Credential Manager lookup failed: " + system_error_text(code));
          }
          std::string key(reinterpret_cast<const char*>(cred->CredentialBlob),
                          cred->CredentialBlobSize);
          SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
          CredFree(cred);
          return key;
        });
  }

  void store(const std::string& key) override {
    std::wstring target = target_;
    within_deadline<SecretStoreError, bool>(deadline_, "the Credential Manager", [target, key]() {
      CREDENTIALW cred{};
      cred.Type = CRED_TYPE_GENERIC;
      cred.TargetName = const_cast<wchar_t*>(target.c_str());
      cred.Comment = const_cast<wchar_t*>(L"Tavorin sync server access key");
      cred.CredentialBlobSize = static_cast<DWORD>(key.size());
      cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(key.data()));
      // Local machine: kept for this user on this PC, not carried to other PCs of a domain.
      cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
      cred.UserName = const_cast<wchar_t*>(L"tavorin");
      if (!CredWriteW(&cred, 0))
        throw SecretStoreError("Credential Manager store failed: " +
                               system_error_text(GetLastError()));
      return true;
    });
  }

  void erase() override {
    std::wstring target = target_;
    within_deadline<SecretStoreError, bool>(deadline_, "the Credential Manager", [target]() {
      if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
        throw SecretStoreError("Credential Manager delete failed: " +
                               system_error_text(GetLastError()));
      return true;
    });
  }

 private:
  std::chrono::milliseconds deadline_;
  std::wstring target_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_store(std::chrono::milliseconds deadline,
                                               const std::string& account) {
  return std::make_unique<CredentialManagerStore>(deadline, account);
}

}  // namespace tavorin::core
