// MD5 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <stdexcept>

#include "core/digest.h"

namespace tavorin::core {

// Computes MD5 in one OpenSSL context per object, made by the constructor, fed by update and
// closed by finish, after which it takes no more data.
Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error("MD5 is not available");
  }
}

Md5::~Md5() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Md5::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::array<unsigned char, 16> Md5::finish() {
  std::array<unsigned char, 16> md{};
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md.data(), &len);
  return md;
}

}  // namespace tavorin::core
