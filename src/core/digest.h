// MD5 digests and Base64, on OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavorin {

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
  void* ctx_;
};

// Standard Base64 (RFC 4648, "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64, skipping characters outside the alphabet; no value when what is
// left does not decode (wrong length, misplaced padding).
std::optional<std::string> base64_decode_lenient(std::string_view text);

// Decodes only well-formed Base64 (alphabet, length a multiple of 4, padding at the end).
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace tavorin
