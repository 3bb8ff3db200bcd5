// Standard Base64, encoded and decoded by our own code on every platform, so that what a pull
// accepts does not depend on a library's leniency.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/digest.h"

namespace tavorin {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t NOT_IN_ALPHABET = 0xff;

// A table, not a chain of comparisons: every byte of every pushed and pulled file passes here.
constexpr auto SEXTET = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_IN_ALPHABET);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

std::uint8_t sextet(char c) {
  return SEXTET[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  std::size_t o = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[v >> 12 & 63];
    out[o++] = ALPHABET[v >> 6 & 63];
    out[o++] = ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) {
    const std::uint32_t v = in[whole] << 16 | (rest == 2 ? in[whole + 1] << 8 : 0);
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[v >> 12 & 63];
    if (rest == 2) out[o] = ALPHABET[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t data = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t s = 0;
      if (k < data) {
        s = sextet(text[i + k]);
        if (s == NOT_IN_ALPHABET) return std::nullopt;
      }
      v = v << 6 | s;
    }
    // The bits that padding leaves over must be zero: otherwise two texts would decode to the
    // same bytes and a corrupted text would pass for a good one.
    if (last && ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff)))) return std::nullopt;
    out[o++] = static_cast<char>(v >> 16);
    if (data > 2) out[o++] = static_cast<char>(v >> 8 & 0xff);
    if (data > 3) out[o++] = static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace tavorin
