// The platform-neutral half of the MD5 digests: the hexadecimal text.
#include "core/digest.h"

namespace tavorin::core {

std::string Md5::hex_digest() {
  static const char digits[] = "0123456789abcdef";
  const std::array<unsigned char, 16> md = finish();
  std::string out(2 * md.size(), '0');
  for (std::size_t i = 0; i < md.size(); ++i) {
    out[2 * i] = digits[md[i] >> 4];
    out[2 * i + 1] = digits[md[i] & 0xf];
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hex_digest();
}

}  // namespace tavorin::core
