// Judging a downloaded executable before it replaces the running one: its code signature and
// its own version. Windows: Authenticode and the version resource (verify_win.cpp). Linux has no
// such facility (verify_linux.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::update {

enum class SignatureVerdict {
  same_publisher,     // the download's signature verifies and its certificate is a trusted one
  candidate_invalid,  // the download carries no signature, or one that does not verify
  running_invalid,    // no certificate to trust: the running executable is not validly signed
  other_publisher,    // the download verifies, but with a certificate that is not trusted
};

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // Judges `candidate` against `running`. Never throws: anything that cannot be checked is
  // reported as not valid.
  virtual SignatureVerdict verify(const std::filesystem::path& candidate,
                                  const std::filesystem::path& running) const = 0;
  // Why no download could ever pass against `running`; no value when one can.
  virtual std::optional<std::string> why_unverifiable(
      const std::filesystem::path& running) const = 0;
};

// The verifier of this platform. A download passes when its signature verifies (the certificate
// chain included) and its signing certificate is the very certificate trusted: one of
// `trusted_sha256` (SHA-256 thumbprints of whole certificates, lower-case hex) when given, else
// the certificate that signed the running executable. A certificate that merely carries the same
// subject never passes. On Linux it refuses every file, as it cannot check any.
std::unique_ptr<SignatureVerifier> platform_signature_verifier(
    std::vector<std::string> trusted_sha256);

// The version an executable's version resource states ("2.3.0.0"); no value when it has none or
// on a platform without version resources.
std::optional<std::string> executable_version(const std::filesystem::path& exe);

}  // namespace tavorin::update
