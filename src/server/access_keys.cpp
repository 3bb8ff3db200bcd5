// Keys are compared as SHA-256 digests with CRYPTO_memcmp: equal lengths, no early exit. A key
// is 24 random bytes, so an unsalted fast digest is all it takes to keep it out of the file.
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
#include <set>
#include <sstream>

namespace tavorin::server {

namespace {

// Tells the two kinds of line apart: with this prefix a line holds a digest and perhaps a label,
// without it the line is itself the key.
constexpr std::string_view DIGEST_PREFIX = "sha256:";
// The leading "#" makes key_of_line pass over it. The line break serves create_file; add_key trims
// it off because joined adds its own.
constexpr const char* FILE_HEADER = "# tavorin-server access keys, one per line\n";

// "\r" counts as a blank, so a file with CRLF line ends yields the same keys.
std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(blanks);
  return s.substr(start, end - start + 1);
}

// Two digits make a byte, the high half first: "a7" sets 0xA0, then ORs in 7. Either letter case
// is accepted; any other length or character gives no value.
std::optional<KeyDigest> digest_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  KeyDigest out{};
  for (std::size_t i = 0; i < 64; ++i) {
    char c = hex[i];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return std::nullopt;
    out[i / 2] = static_cast<unsigned char>(out[i / 2] | (i % 2 ? v : v << 4));
  }
  return out;
}

// Built from the first four digest bytes, so the same key gets the same label at every load
// without the key being shown. The twelve characters also pass is_valid_key_label.
std::string plain_label(const KeyDigest& digest) {
  return "key-" + hex_of(digest).substr(0, 8);
}

// The key a line holds; no value for a blank or comment line.
std::optional<AccessKey> key_of_line(std::string_view raw, std::size_t line_number,
                                     const std::filesystem::path& file) {
  std::string_view line = trimmed(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  AccessKey key;
  if (line.substr(0, DIGEST_PREFIX.size()) != DIGEST_PREFIX) {
    // The whole trimmed line is hashed, so blanks inside it belong to the key.
    key.digest = key_digest(line);
    key.label = plain_label(key.digest);
    key.plain = true;
    return key;
  }
  std::string_view rest = line.substr(DIGEST_PREFIX.size());
  // Without a blank this is npos and the hex part takes the whole rest. A blank right after the
  // prefix leaves the hex part empty, which is refused below.
  std::size_t blank = rest.find_first_of(" \t");
  std::string_view hex = rest.substr(0, blank);
  std::string_view label = blank == std::string_view::npos ? "" : trimmed(rest.substr(blank));
  std::optional<KeyDigest> digest = digest_from_hex(hex);
  // The errors name the place and not the line's text, which keeps key material out of messages.
  const std::string where = file.string() + " line " + std::to_string(line_number);
  if (!digest) throw KeyFileError(where + ": \"sha256:\" wants 64 hexadecimal digits");
  key.digest = *digest;
  if (label.empty()) {
    key.label = plain_label(key.digest);
  } else if (!is_valid_key_label(label)) {
    throw KeyFileError(where + ": a label is 1 to 64 of A-Z a-z 0-9 . _ -");
  } else {
    key.label = std::string(label);
  }
  return key;
}

// The file's lines as they stand; an absent file has none.
std::vector<std::string> lines_of(const std::filesystem::path& file, bool absent_is_empty) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent counts as empty. If the check itself fails, or the file
    // exists but won't open, the error is thrown; otherwise add_key would start a new list over
    // existing keys.
    if (absent_is_empty && !std::filesystem::exists(file, ec) && !ec) return {};
    throw KeyFileError("cannot read the access key file " + file.string());
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // The loop also ends on a read error. Taking that for the end of the file would let add_key or
  // revoke_key write back a shortened list.
  if (in.bad()) throw KeyFileError("cannot read the access key file " + file.string());
  return lines;
}

std::vector<AccessKey> keys_of_lines(const std::vector<std::string>& lines,
                                     const std::filesystem::path& file) {
  std::vector<AccessKey> keys;
  std::set<std::string> labels;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<AccessKey> key = key_of_line(lines[i], i + 1, file);
    if (!key) continue;
    // Labels are unique across the file, the derived ones included, so a label names one line for
    // revoke_key. The same plain key on two lines also fails here, since both derive the same
    // label.
    if (!labels.insert(key->label).second) {
      throw KeyFileError(file.string() + " line " + std::to_string(i + 1) + ": the label " +
                         key->label + " is taken by an earlier key");
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

std::string random_key() {
  unsigned char raw[24];
  // The buffer is used only on success; 24 bytes become 48 hexadecimal digits.
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a key");
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : raw) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  // Unlike a plain memset of a dying buffer, this call is not optimized away.
  OPENSSL_cleanse(raw, sizeof raw);
  return text;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal before anything was written is no failure, so the write is tried again. A short
    // write carries on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file whole: a temporary file beside it, 0600 and with the old file's owner (an
// administrator running this as root must not leave a file the service cannot read), renamed
// over it. A crash leaves the old file or the new one.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  std::string name = file.filename().string();
  name.insert(0, 1, '.');
  name += ".XXXXXX";
  // The temporary file shares the target's directory because rename is atomic only within one file
  // system. For "keys" the name starts with ".keys.", and mkstemp fills in the X's in place, so
  // `temp` then holds the real name.
  std::string temp = file.parent_path().empty() ? name : (file.parent_path() / name).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    throw KeyFileError("cannot write the access key file " + file.string() + ": " +
                       std::strerror(errno));
  }
  // Mode and owner are set before any text is written. In the steps below the call stands before
  // `&& ok`, so it runs even after an earlier failure; the descriptor is thus closed in every
  // case.
  bool ok = ::fchmod(fd, 0600) == 0;
  struct stat old {};
  // When there is no old file, stat fails and the new one keeps the running user as owner.
  if (::stat(file.c_str(), &old) == 0 && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    ok = ::fchown(fd, old.st_uid, old.st_gid) == 0 && ok;
  }
  ok = write_all(fd, text) && ok;
  // The data must reach the disk before the rename, or a crash could leave the file's name on
  // incomplete contents.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    // unlink may overwrite errno, so the cause is saved first.
    int saved = errno;
    ::unlink(temp.c_str());
    throw KeyFileError("cannot write the access key file " + file.string() + ": " +
                       std::strerror(saved));
  }
  // Syncing the directory makes the rename itself durable. A failure here is not reported, as the
  // new file is already in place.
  std::string dir = file.parent_path().empty() ? "." : file.parent_path().string();
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // Each line gets a line break, so a last line that lacked one gains it and a later added key
  // starts on its own line.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// Hashes the exact bytes: stored keys are trimmed by key_of_line, but a candidate passed to find
// is not.
KeyDigest key_digest(std::string_view key) {
  KeyDigest out{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), out.data());
  return out;
}

std::string hex_of(const KeyDigest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

// With blanks excluded, a label stays one word on its line and reads back as written.
bool is_valid_key_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

AccessKeys::AccessKeys(const std::vector<std::string>& keys) {
  for (const std::string& text : keys) {
    // Keys given directly skip the file's rules: empty ones are dropped, nothing is trimmed and
    // repeats are kept.
    if (text.empty()) continue;
    AccessKey key;
    key.digest = key_digest(text);
    key.label = plain_label(key.digest);
    key.plain = true;
    keys_.push_back(std::move(key));
  }
}

AccessKeys AccessKeys::from_file(const std::filesystem::path& file, bool need_one) {
  AccessKeys result;
  result.keys_ = keys_of_lines(lines_of(file, false), file);
  if (need_one && result.keys_.empty()) {
    throw KeyFileError("the access key file " + file.string() + " holds no key");
  }
  return result;
}

void AccessKeys::create_file(const std::filesystem::path& file) {
  std::string text = std::string(FILE_HEADER) + random_key() + "\n";
  // O_EXCL makes this fail when the file exists, so existing keys are never overwritten. The mode
  // applies from creation on.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot create the access key file " + file.string() + ": " +
                             std::strerror(errno));
  }
  bool ok = write_all(fd, text);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // Wiped before the result is looked at, so the failure path clears the key too.
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) {
    // A partial file left behind would make the next create_file fail on O_EXCL.
    std::filesystem::remove(file);
    throw std::runtime_error("cannot write the access key file " + file.string());
  }
}

const AccessKey* AccessKeys::find(std::string_view candidate) const {
  KeyDigest probe = key_digest(candidate);
  const AccessKey* found = nullptr;
  for (const AccessKey& key : keys_) {
    bool equal = CRYPTO_memcmp(key.digest.data(), probe.data(), probe.size()) == 0;
    // The loop goes on after a match so that its length does not tell the position; among equal
    // digests the last one wins. The pointer refers into keys_ and lives no longer than that
    // element.
    if (equal) found = &key;
  }
  return candidate.empty() ? nullptr : found;
}

std::optional<std::string> AccessKeys::label_of(std::string_view candidate) const {
  const AccessKey* key = find(candidate);
  if (!key) return std::nullopt;
  return key->label;
}

std::string add_key(const std::filesystem::path& file, const std::string& label) {
  if (!is_valid_key_label(label)) {
    throw KeyFileError("\"" + label + "\" is not a label: 1 to 64 of A-Z a-z 0-9 . _ -");
  }
  std::vector<std::string> lines = lines_of(file, true);
  // Parsing the whole file first means a malformed one throws before anything is written. Derived
  // labels of plain keys count as taken too.
  for (const AccessKey& key : keys_of_lines(lines, file)) {
    if (key.label == label) {
      throw KeyFileError("the label " + label + " is taken; revoke it first or choose another");
    }
  }
  if (lines.empty()) lines.emplace_back(trimmed(FILE_HEADER));
  std::string key = random_key();
  // Only the digest goes into the file, so the returned text is the one copy of the key the caller
  // gets.
  lines.push_back(std::string(DIGEST_PREFIX) + hex_of(key_digest(key)) + " " + label);
  replace_file(file, joined(lines));
  return key;
}

void revoke_key(const std::filesystem::path& file, const std::string& label) {
  std::vector<std::string> lines = lines_of(file, false);
  keys_of_lines(lines, file);  // a malformed file is never rewritten
  std::vector<std::string> kept;
  bool found = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<AccessKey> key = key_of_line(lines[i], i + 1, file);
    // A plain key can be revoked by its derived label. Comments, blank lines and the order of the
    // rest are kept.
    if (key && key->label == label) {
      found = true;
      continue;
    }
    kept.push_back(lines[i]);
  }
  // Thrown before replace_file, so an unknown label leaves the file untouched.
  if (!found) throw KeyFileError("no key is labelled " + label + " in " + file.string());
  replace_file(file, joined(kept));
}

}  // namespace tavorin::server
