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
  std::optional<std::string> why_unverifiable(const std::filesystem::path&) const override {
    return "this platform has no code signatures to check a download against";
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> platform_signature_verifier(std::vector<std::string>) {
  return std::make_unique<NoSignatureVerifier>();
}

std::optional<std::string> executable_version(const std::filesystem::path&) {
  return std::nullopt;
}

bool self_update_supported() {
  return false;
}

}  // namespace tavorin::update
