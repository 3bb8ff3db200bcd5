// Windows: Authenticode through WinVerifyTrust on both files, then the signers' certificate
// subjects compared.
// windows.h first: the others build on its types.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <optional>
#include <vector>

#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

using Subject = std::vector<BYTE>;

// The encoded subject name of the certificate that signed `file`, when its embedded signature
// verifies; no value otherwise (no signature, a digest that does not match, an untrusted chain).
std::optional<Subject> verified_signer_subject(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is not consulted: it needs the network at the moment of the swap, and a
  // revocation server out of reach would block every update for no gain in what is checked here.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  HWND no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
  LONG status = WinVerifyTrust(no_ui, &action, &data);

  std::optional<Subject> subject;
  if (status == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert && cert->pCert && cert->pCert->pCertInfo) {
      const CERT_NAME_BLOB& name = cert->pCert->pCertInfo->Subject;
      subject.emplace(name.pbData, name.pbData + name.cbData);
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(no_ui, &action, &data);
  return subject;
}

class AuthenticodeVerifier final : public SignatureVerifier {
 public:
  SignatureVerdict verify(const std::filesystem::path& candidate,
                          const std::filesystem::path& running) const override {
    try {
      std::optional<Subject> own = verified_signer_subject(running);
      if (!own) return SignatureVerdict::running_invalid;
      std::optional<Subject> offered = verified_signer_subject(candidate);
      if (!offered) return SignatureVerdict::candidate_invalid;
      return *own == *offered ? SignatureVerdict::same_publisher
                              : SignatureVerdict::other_publisher;
    } catch (...) {
      return SignatureVerdict::candidate_invalid;
    }
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> platform_signature_verifier() {
  return std::make_unique<AuthenticodeVerifier>();
}

bool self_update_supported() {
  return true;
}

}  // namespace tavorin::update
