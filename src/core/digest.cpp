// MD5 and Base64 through OpenSSL's EVP interface.
#include "core/digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace tavorin {
namespace {

std::string to_hex(const unsigned char* bytes, unsigned len) {
  static const char digits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

// A table, not a chain of comparisons: every byte of every pushed and pulled file passes here.
constexpr auto BASE64_ALPHABET = [] {
  std::array<bool, 256> table{};
  for (unsigned char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
    table[c] = true;
  return table;
}();

bool in_alphabet(char c) {
  return BASE64_ALPHABET[static_cast<unsigned char>(c)];
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available");
}

Md5::~Md5() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Md5::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string Md5::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return to_hex(md, len);
}

std::string md5_hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hex_digest();
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in slices that stay far below INT_MAX.
  constexpr std::size_t slice = 3 * (1 << 20);
  std::size_t in_pos = 0, out_pos = 0;
  while (in_pos < bytes.size()) {
    std::size_t n = std::min(slice, bytes.size() - in_pos);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_pos),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + in_pos),
                                  static_cast<int>(n));
    in_pos += n;
    out_pos += static_cast<std::size_t>(written);
  }
  out.resize(out_pos);
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (!in_alphabet(text[i])) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  constexpr std::size_t slice = 4 * (1 << 20);
  std::size_t in_pos = 0, out_pos = 0;
  while (in_pos < text.size()) {
    std::size_t n = std::min(slice, text.size() - in_pos);
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_pos),
                                  reinterpret_cast<const unsigned char*>(text.data() + in_pos),
                                  static_cast<int>(n));
    if (written < 0) return std::nullopt;
    in_pos += n;
    out_pos += static_cast<std::size_t>(written);
  }
  out.resize(out_pos - pad);  // EVP_DecodeBlock counts the padding as zero bytes
  return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (in_alphabet(c) || c == '=') kept.push_back(c);
  return base64_decode_strict(kept);
}

}  // namespace tavorin
