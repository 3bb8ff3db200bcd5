// Code-signature verification of a downloaded executable against the running one.
// Windows: Authenticode (verify_win.cpp). Linux has no such facility (verify_linux.cpp).
#pragma once

#include <filesystem>
#include <memory>

namespace tavorin::update {

enum class SignatureVerdict {
  same_publisher,     // both signatures verify and name the same publisher
  candidate_invalid,  // the download carries no signature, or one that does not verify
  running_invalid,    // the running executable itself carries no valid signature
  other_publisher,    // both verify, but the publishers differ
};

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // Judges `candidate` against `running`. Never throws: anything that cannot be checked is
  // reported as not valid.
  virtual SignatureVerdict verify(const std::filesystem::path& candidate,
                                  const std::filesystem::path& running) const = 0;
};

// The verifier of this platform. On Linux it refuses every file, as it cannot check any.
std::unique_ptr<SignatureVerifier> platform_signature_verifier();

}  // namespace tavorin::update
