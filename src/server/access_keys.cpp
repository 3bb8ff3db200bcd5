// Keys are compared as SHA-256 digests with CRYPTO_memcmp: equal lengths, no early exit.
#include "server/access_keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavorin::server {

namespace {

std::array<unsigned char, 32> digest_of(std::string_view text) {
  std::array<unsigned char, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(blanks);
  return s.substr(start, end - start + 1);
}

}  // namespace

AccessKeys::AccessKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (!key.empty()) digests_.push_back(digest_of(key));
  }
}

AccessKeys AccessKeys::from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the access key file " + file.string());
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view key = trimmed(line);
    if (key.empty() || key.front() == '#') continue;
    keys.emplace_back(key);
  }
  if (in.bad()) throw std::runtime_error("cannot read the access key file " + file.string());
  AccessKeys result(keys);
  if (result.size() == 0) {
    throw std::runtime_error("the access key file " + file.string() + " holds no key");
  }
  return result;
}

void AccessKeys::create_file(const std::filesystem::path& file) {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a key");
  static const char* hex = "0123456789abcdef";
  std::string text = "# tavorin-server access keys, one per line\n";
  for (unsigned char b : raw) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  text += '\n';
  OPENSSL_cleanse(raw, sizeof raw);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot create the access key file " + file.string() + ": " +
                             std::strerror(errno));
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) {
    std::filesystem::remove(file);
    throw std::runtime_error("cannot write the access key file " + file.string());
  }
}

bool AccessKeys::accepts(std::string_view candidate) const {
  auto probe = digest_of(candidate);
  int matched = 0;
  for (const auto& d : digests_) {
    matched |= CRYPTO_memcmp(d.data(), probe.data(), d.size()) == 0 ? 1 : 0;
  }
  return matched != 0 && !candidate.empty();
}

}  // namespace tavorin::server
