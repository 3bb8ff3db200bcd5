// MD5 through BCrypt (CNG), the system's own cryptography.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "core/digest.h"

namespace tavorin::core {
namespace {

// Opened once for the process: opening a provider costs far more than hashing a small file, and
// a provider handle may be shared by any number of threads.
BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    return status >= 0 ? h : nullptr;
  }();
  if (!provider) throw std::runtime_error("MD5 is not available");
  return provider;
}

}  // namespace

Md5::Md5() : ctx_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(md5_provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("MD5 is not available");
  ctx_ = hash;
}

Md5::~Md5() {
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_));
}

void Md5::update(const void* data, std::size_t size) {
  // BCryptHashData takes a 32-bit length.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(ctx_), const_cast<PUCHAR>(bytes), n, 0) < 0)
      throw std::runtime_error("MD5 failed");
    bytes += n;
    size -= n;
  }
}

std::array<unsigned char, 16> Md5::finish() {
  std::array<unsigned char, 16> md{};
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), md.data(),
                       static_cast<ULONG>(md.size()), 0) < 0)
    throw std::runtime_error("MD5 failed");
  return md;
}

}  // namespace tavorin::core
