// The hash state (hashes.json) held for fast lookups, and the journal that makes every recorded
// digest durable as a sync goes, folded into hashes.json when the sync ends.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::sync {

// One key's map from relative path to digest, in the order the paths were first recorded, with
// lookups in constant time.
// One digest of a set of (path, digest) pairs, whatever their order: equal sets give equal
// texts. `pairs` is sorted in place.
std::string digests_fingerprint(std::vector<std::pair<std::string_view, std::string_view>>& pairs);

class DigestMap {
 public:
  // The recorded digest of `path`; nullptr when there is none or the stored value is no text.
  const std::string* find(std::string_view path) const;
  // Overwrites in place, or adds at the end.
  void set(std::string_view path, std::string_view digest);
  // Drops the path's digest; false when it had none.
  bool erase(std::string_view path);
  // The paths that have a digest, in order.
  std::vector<std::string> paths() const;
  std::size_t size() const { return entries_.size() - erased_; }
  // One digest of every (path, digest) pair, as digests_fingerprint gives it.
  std::string fingerprint() const;

 private:
  friend class HashState;
  struct Entry {
    std::string path;
    core::Json value;     // a digest text, or whatever a hand-edited file held there
    bool erased = false;  // kept in place, so that the index stays valid; never written out
  };
  void put(std::string path, core::Json value);

  std::deque<Entry> entries_;  // a deque keeps the paths where the index points at them
  std::unordered_map<std::string_view, std::size_t> index_;
  std::size_t erased_ = 0;
};

// The whole hash state. Its text form and member order are those of json_compact_ascii over
// the same JSON.
class HashState {
 public:
  HashState() = default;
  HashState(HashState&&) = default;
  HashState& operator=(HashState&&) = default;

  // Parses the text of hashes.json. Throws std::runtime_error when it is not a JSON object.
  static HashState parse(std::string_view text);

  // The map of `key`, added (empty, after the other keys) when absent. Throws
  // std::runtime_error when the file holds something other than an object under the key.
  DigestMap& map(const std::string& key);
  // Drops a key; false when it was not there.
  bool erase(const std::string& key);

  // hashes.json's text: one ASCII line.
  std::string text() const;

 private:
  struct Member {
    std::string key;
    std::unique_ptr<DigestMap> map;  // null when the value is not an object
    core::Json other;
  };
  Member& member(const std::string& key);

  std::vector<Member> members_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The journal file beside hashes.json.
std::filesystem::path journal_file(const core::Config& cfg);

// The hash state of a sync job: hashes.json with any journal of an interrupted job folded in,
// the journal kept as digests are recorded, and one save of hashes.json at the end. The caller
// holds the sync lock for the recorder's whole life.
class HashRecorder {
 public:
  // Throws std::runtime_error when hashes.json cannot be read.
  explicit HashRecorder(core::Config& cfg);
  ~HashRecorder();
  HashRecorder(const HashRecorder&) = delete;
  HashRecorder& operator=(const HashRecorder&) = delete;

  // The state itself, for a caller that is alone with the recorder.
  HashState& state() { return state_; }
  // The recorded digest, copied. find, record and commit may be called from several threads.
  std::optional<std::string> find(const std::string& key, std::string_view path);
  // Records in memory and queues the journal line.
  void record(const std::string& key, std::string_view path, std::string_view digest);
  // Drops the path's recorded digest (the file is gone on both sides), journalled like a record.
  void forget(const std::string& key, std::string_view path);
  // Makes the next finish() write hashes.json even when nothing was recorded (a new key).
  void touch() { changed_ = true; }
  // Writes the queued lines to the journal and flushes them to disk; the caller has made the
  // files they describe durable first. Throws std::runtime_error.
  void commit();
  // Saves hashes.json whole (only when something changed) and removes the journal. Throws.
  void finish();

 private:
  core::Config& cfg_;
  std::mutex lock_;
  std::mutex journal_lock_;  // one append at a time: lines never interleave
  HashState state_;
  std::string pending_;
  bool changed_ = false;
};

}  // namespace tavorin::sync
