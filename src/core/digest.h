// MD5 digests (OpenSSL on Linux, BCrypt on Windows) and Base64 (our own code on both).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::core {

// Lowercase hexadecimal MD5 of a byte string.
std::string md5_hex(std::string_view bytes);

// Incremental MD5 for streamed content.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex_digest();  // finishes the digest

 private:
  std::array<unsigned char, 16> finish();  // by the platform's library
  void* ctx_;
};

// Standard Base64 (RFC 4648, "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Decodes only well-formed standard Base64: every character in the alphabet, the length a
// multiple of 4, at most two "=" and only at the end, and the bits they leave over zero. No value
// for anything else: a text that is not exactly what the encoder writes is refused, never
// decoded in part.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace tavorin::core
