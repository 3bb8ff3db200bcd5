// Windows: Authenticode through WinVerifyTrust (the signature, the file's digest and the
// certificate chain), then the signing certificate itself compared by its SHA-256 thumbprint;
// and the version resource of a downloaded executable.
// windows.h first: the others build on its types.
#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <winver.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

// The encoded certificate that signed `file`, when its embedded signature verifies; no value
// otherwise (no signature, a digest that does not match, an untrusted chain).
std::optional<std::vector<BYTE>> verified_signer_certificate(const std::filesystem::path& file) {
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

  std::optional<std::vector<BYTE>> certificate;
  if (status == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert && cert->pCert && cert->pCert->pbCertEncoded && cert->pCert->cbCertEncoded > 0)
      certificate.emplace(cert->pCert->pbCertEncoded,
                          cert->pCert->pbCertEncoded + cert->pCert->cbCertEncoded);
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(no_ui, &action, &data);
  return certificate;
}

// SHA-256 of the whole encoded certificate in lower-case hex, as certificate tools print it;
// "" when it cannot be computed (which then matches nothing).
std::string thumbprint(const std::vector<BYTE>& certificate) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[32];
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
            BCryptHashData(hash, const_cast<PUCHAR>(certificate.data()),
                           static_cast<ULONG>(certificate.size()), 0) == 0 &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (UCHAR b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

class AuthenticodeVerifier final : public SignatureVerifier {
 public:
  explicit AuthenticodeVerifier(std::vector<std::string> trusted) : trusted_(std::move(trusted)) {}

  SignatureVerdict verify(const std::filesystem::path& candidate,
                          const std::filesystem::path& running) const override {
    try {
      std::vector<std::string> trusted = trusted_;
      if (trusted.empty()) {
        std::optional<std::vector<BYTE>> own = verified_signer_certificate(running);
        if (!own) return SignatureVerdict::running_invalid;
        trusted.push_back(thumbprint(*own));
      }
      std::optional<std::vector<BYTE>> offered = verified_signer_certificate(candidate);
      if (!offered) return SignatureVerdict::candidate_invalid;
      const std::string print = thumbprint(*offered);
      return !print.empty() && std::find(trusted.begin(), trusted.end(), print) != trusted.end()
                 ? SignatureVerdict::same_publisher
                 : SignatureVerdict::other_publisher;
    } catch (...) {
      return SignatureVerdict::candidate_invalid;
    }
  }

  std::optional<std::string> why_unverifiable(const std::filesystem::path& running) const override {
    if (!trusted_.empty() || verified_signer_certificate(running)) return std::nullopt;
    return "this build carries no valid signature and its deployment.json names no "
           "update_signer_sha256";
  }

 private:
  std::vector<std::string> trusted_;
};

}  // namespace

std::unique_ptr<SignatureVerifier> platform_signature_verifier(
    std::vector<std::string> trusted_sha256) {
  return std::make_unique<AuthenticodeVerifier>(std::move(trusted_sha256));
}

std::optional<std::string> executable_version(const std::filesystem::path& exe) {
  const std::wstring path = exe.wstring();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof *info || info->dwSignature != 0xFEEF04BD)
    return std::nullopt;
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

bool self_update_supported() {
  return true;
}

}  // namespace tavorin::update
