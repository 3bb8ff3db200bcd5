// Bytes that do not compress and that a seed makes again alike: content for tests of chunks,
// blocks and large transfers.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tavorin::test {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

}  // namespace tavorin::test
