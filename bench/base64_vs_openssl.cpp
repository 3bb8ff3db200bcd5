// Our strict Base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on the same 64 MiB of
// random bytes, in one run: median MB/s (of the raw bytes) over the rounds, and the ratio. Both
// sides write into a new string each time, as a push or a pull does.
//
//   base64_vs_openssl [ROUNDS]     (default 7)
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/digest.h"

namespace {

double median_rate(int rounds, std::size_t bytes, const std::function<void()>& work) {
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rates.push_back(bytes / 1e6 / s);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  constexpr std::size_t size = 64u << 20;
  std::string raw(size, '\0');
  std::mt19937 rng(7);
  for (char& c : raw) c = static_cast<char>(rng());
  const std::string text = tavorin::core::base64_encode(raw);

  std::string out, theirs;
  const double ours_encode =
      median_rate(rounds, size, [&] { out = tavorin::core::base64_encode(raw); });
  const double openssl_encode = median_rate(rounds, size, [&] {
    std::string fresh(text.size() + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(fresh.data()),
                    reinterpret_cast<const unsigned char*>(raw.data()),
                    static_cast<int>(raw.size()));
    theirs = std::move(fresh);
  });
  if (theirs.compare(0, text.size(), text) != 0 || out != text) return 1;
  const double ours_decode =
      median_rate(rounds, size, [&] { out = *tavorin::core::base64_decode_strict(text); });
  const double openssl_decode = median_rate(rounds, size, [&] {
    std::string fresh(text.size() / 4 * 3, '\0');
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(fresh.data()),
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    theirs = std::move(fresh);
  });
  if (out != raw || theirs.compare(0, size, raw) != 0) return 1;
  std::printf("encode: ours %.0f MB/s, OpenSSL %.0f MB/s (ours/OpenSSL %.2f)\n", ours_encode,
              openssl_encode, ours_encode / openssl_encode);
  std::printf("decode: ours %.0f MB/s, OpenSSL %.0f MB/s (ours/OpenSSL %.2f)\n", ours_decode,
              openssl_decode, ours_decode / openssl_decode);
  return 0;
}
