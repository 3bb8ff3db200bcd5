// Linux: there is no code-signing facility to check an executable against, so nothing passes.
#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

class NoSignatureVerifier final : public SignatureVerifier {
 public:
  SignatureVerdict verify(const std::filesystem::path&,
                          const std::filesystem::path&) const override {
    return SignatureVerdict::running_invalid;
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> platform_signature_verifier() {
  return std::make_unique<NoSignatureVerifier>();
}

bool self_update_supported() {
  return false;
}

}  // namespace tavorin::update
