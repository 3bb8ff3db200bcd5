// MD5 rate of the platform's library through our Md5 (OpenSSL on Linux, BCrypt on Windows), on
// one 64 MiB buffer of fixed content, fed in 1 MiB pieces as a scan does. Prints the median of
// the rounds in MB/s.
//
//   md5_rate [ROUNDS]     (default 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/digest.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  constexpr std::size_t size = 64u << 20, piece = 1u << 20;
  std::string buffer(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : buffer) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);

  std::vector<double> rates;
  std::string digest;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    tavorin::core::Md5 md5;
    for (std::size_t at = 0; at < size; at += piece) md5.update(buffer.data() + at, piece);
    digest = md5.hex_digest();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rates.push_back(size / 1e6 / s);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("md5 %s: %.0f MB/s (median of %d rounds of 64 MiB)\n", digest.c_str(),
              rates[rates.size() / 2], rounds);
  return 0;
}
