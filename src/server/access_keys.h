// The access keys a sync request may carry in X-Sync-Key.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::server {

class AccessKeys {
 public:
  // Keeps only digests of the keys. Empty texts are dropped.
  explicit AccessKeys(const std::vector<std::string>& keys);

  // Reads a key file: one key per line; blank lines and lines starting with "#" are skipped,
  // blanks around a key are dropped. Throws std::runtime_error naming the file (never a key)
  // when it cannot be read or holds no key.
  static AccessKeys from_file(const std::filesystem::path& file);

  // Creates `file` with one new random key, readable by its owner only. Throws
  // std::runtime_error when it exists or cannot be written.
  static void create_file(const std::filesystem::path& file);

  // Whether `candidate` equals one of the keys. Takes the same time whichever key matches
  // and however much of a wrong key agrees with a right one.
  bool accepts(std::string_view candidate) const;

  std::size_t size() const { return digests_.size(); }

 private:
  std::vector<std::array<unsigned char, 32>> digests_;
};

}  // namespace tavorin::server
