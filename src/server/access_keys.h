// The access keys a sync request may carry in X-Sync-Key, one per PC, each with a label, and
// the key file that holds them.
//
// The key file: one key per line; blank lines and lines starting with "#" are skipped, blanks
// around a line are dropped. A line is either
//   sha256:<64 hex digits> LABEL   a key kept as its SHA-256 digest (what `keys add` writes), or
//   anything else                  a key in plain text, the whole line (the first form there was).
// A plain key's label is "key-" and the first 8 hex digits of its digest, so that the log and
// `keys list` can name it without showing it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::server {

using KeyDigest = std::array<unsigned char, 32>;

struct AccessKey {
  std::string label;
  KeyDigest digest{};
  bool plain = false;  // written in plain text in the file
};

// A key file that cannot be used as it stands; the text names the file and the line, never a key.
struct KeyFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AccessKeys {
 public:
  AccessKeys() = default;
  // Plain keys (labelled from their digests); empty texts are dropped.
  explicit AccessKeys(const std::vector<std::string>& keys);

  // Reads a key file. Throws KeyFileError when it cannot be read, a line is malformed, two
  // keys share a label, or `need_one` and it holds no key.
  static AccessKeys from_file(const std::filesystem::path& file, bool need_one = true);

  // Creates `file` with one new random key in plain text, readable by its owner only (the
  // administrator reads it from there). Throws std::runtime_error when it exists or cannot be
  // written.
  static void create_file(const std::filesystem::path& file);

  // The label of the key equal to `candidate`; no value for none. Takes the same time
  // whichever key matches and however much of a wrong key agrees with a right one.
  const AccessKey* find(std::string_view candidate) const;
  std::optional<std::string> label_of(std::string_view candidate) const;
  bool accepts(std::string_view candidate) const { return find(candidate) != nullptr; }

  std::size_t size() const { return keys_.size(); }
  const std::vector<AccessKey>& keys() const { return keys_; }

 private:
  std::vector<AccessKey> keys_;
};

KeyDigest key_digest(std::string_view key);
std::string hex_of(const KeyDigest& digest);

// 1 to 64 characters of A-Z, a-z, 0-9, ".", "_" and "-".
bool is_valid_key_label(std::string_view label);

// Adds a new random key under `label` to the key file (created, 0600, when absent), kept as its
// digest, and returns the key: the only time it is shown. Throws KeyFileError when the label is
// not valid or already taken, or the file cannot be read or written.
std::string add_key(const std::filesystem::path& file, const std::string& label);

// Removes the key labelled `label` from the key file, comments and other keys kept as they
// are. Throws KeyFileError when there is no such key or the file cannot be read or written.
void revoke_key(const std::filesystem::path& file, const std::string& label);

}  // namespace tavorin::server
