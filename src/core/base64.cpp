// Standard Base64, encoded and decoded by our own code on every platform, so that what a pull
// accepts does not depend on a library's leniency.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/digest.h"

namespace tavorin::core {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte of every pushed and pulled file passes here, so both directions work from tables.
// Encoding looks up two output characters per 12 input bits.
constexpr auto PAIRS = [] {
  std::array<char, 2 * 4096> table{};
  for (std::size_t i = 0; i < 4096; ++i) {
    table[2 * i] = ALPHABET[i >> 6];
    table[2 * i + 1] = ALPHABET[i & 63];
  }
  return table;
}();

// Decoding: one table per position in a group of four, each giving the character's six bits
// already shifted into place; a character outside the alphabet sets a bit above the 24 data
// bits, so one test after OR-ing the four catches any of them.
constexpr std::uint32_t INVALID = 1u << 24;

constexpr std::array<std::uint32_t, 256> shifted(int shift) {
  std::array<std::uint32_t, 256> table{};
  table.fill(INVALID);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint32_t>(i) << shift;
  return table;
}
constexpr auto D0 = shifted(18), D1 = shifted(12), D2 = shifted(6), D3 = shifted(0);

std::uint32_t group(const unsigned char* c) {
  return D0[c[0]] | D1[c[1]] | D2[c[2]] | D3[c[3]];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    std::memcpy(o, &PAIRS[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &PAIRS[2 * (v & 0xfff)], 2);
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) {
    const std::uint32_t v = in[whole] << 16 | (rest == 2 ? in[whole + 1] << 8 : 0);
    o[0] = ALPHABET[v >> 18];
    o[1] = ALPHABET[v >> 12 & 63];
    if (rest == 2) o[2] = ALPHABET[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const std::size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t full = text.size() - (pad ? 4 : 0);
  for (std::size_t i = 0; i < full; i += 4, o += 3) {
    const std::uint32_t v = group(in + i);
    if (v & INVALID) return std::nullopt;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  if (pad) {
    const unsigned char* c = in + full;
    constexpr unsigned char ZERO_BITS = 'A';
    const unsigned char last[4] = {c[0], c[1], pad == 2 ? ZERO_BITS : c[2], ZERO_BITS};
    const std::uint32_t v = group(last);
    // The bits that padding leaves over must be zero: otherwise two texts would decode to the
    // same bytes and a corrupted text would pass for a good one.
    if ((v & INVALID) || (v & (pad == 2 ? 0xffff : 0xff))) return std::nullopt;
    o[0] = static_cast<unsigned char>(v >> 16);
    if (pad == 1) o[1] = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

}  // namespace tavorin::core
