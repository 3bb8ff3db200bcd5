// The hash state in memory with an index per key, its exact text form, and its journal.
#include "sync/hash_state.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/atomic_file.h"
#include "core/digest.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

std::string digests_fingerprint(std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  core::Md5 md5;
  for (const auto& [path, digest] : pairs) {
    md5.update(path.data(), path.size());
    md5.update("\0", 1);
    md5.update(digest.data(), digest.size());
    md5.update("\n", 1);
  }
  return md5.hex_digest();
}

std::string DigestMap::fingerprint() const {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(entries_.size());
  // A value that is no digest text cannot equal a scanned file's.
  for (const Entry& e : entries_) {
    if (e.erased) continue;  // a forgotten path is no file
    pairs.emplace_back(e.path, e.value.is_string()
                                   ? std::string_view(e.value.get_ref<const std::string&>())
                                   : std::string_view("?"));
  }
  return digests_fingerprint(pairs);
}

const std::string* DigestMap::find(std::string_view path) const {
  const auto it = index_.find(path);
  if (it == index_.end() || entries_[it->second].erased) return nullptr;
  const core::Json& value = entries_[it->second].value;
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

void DigestMap::set(std::string_view path, std::string_view digest) {
  const auto it = index_.find(path);
  if (it != index_.end()) {
    Entry& e = entries_[it->second];
    if (e.erased) --erased_;
    e.erased = false;
    e.value = std::string(digest);
    return;
  }
  put(std::string(path), core::Json(std::string(digest)));
}

std::vector<std::string> DigestMap::paths() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Entry& e : entries_) {
    if (!e.erased && e.value.is_string()) out.push_back(e.path);
  }
  return out;
}

bool DigestMap::erase(std::string_view path) {
  const auto it = index_.find(path);
  if (it == index_.end() || entries_[it->second].erased) return false;
  entries_[it->second].erased = true;
  entries_[it->second].value = core::Json();
  ++erased_;
  return true;
}

void DigestMap::put(std::string path, core::Json value) {
  const auto it = index_.find(path);
  if (it != index_.end()) {
    // A name given twice in the file: the last value wins, at the first one's place, as the
    // JSON reader does.
    if (entries_[it->second].erased) --erased_;
    entries_[it->second].erased = false;
    entries_[it->second].value = std::move(value);
    return;
  }
  entries_.push_back({std::move(path), std::move(value)});
  index_.emplace(entries_.back().path, entries_.size() - 1);
}

HashState HashState::parse(std::string_view text) {
  core::Json whole = core::parse_json(text);
  if (!whole.is_object()) throw std::runtime_error("not an object");
  HashState state;
  for (auto& [key, value] : whole.get_ref<core::Json::object_t&>()) {
    Member& m = state.member(key);
    if (value.is_object()) {
      m.map = std::make_unique<DigestMap>();
      for (auto& [path, digest] : value.get_ref<core::Json::object_t&>()) {
        m.map->put(path, std::move(digest));
      }
    } else {
      m.other = std::move(value);
    }
  }
  return state;
}

HashState::Member& HashState::member(const std::string& key) {
  const auto it = index_.find(key);
  if (it != index_.end()) return members_[it->second];
  members_.push_back({key, nullptr, core::Json()});
  index_.emplace(key, members_.size() - 1);
  return members_.back();
}

DigestMap& HashState::map(const std::string& key) {
  Member& m = member(key);
  if (!m.map) {
    if (!m.other.is_null()) {
      throw std::runtime_error("hash state entry " + key + " is not an object");
    }
    m.map = std::make_unique<DigestMap>();
  }
  return *m.map;
}

bool HashState::erase(const std::string& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(it->second));
  index_.clear();
  for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].key, i);
  return true;
}

std::string HashState::text() const {
  std::string out = "{";
  bool first = true;
  for (const Member& m : members_) {
    if (!first) out += ", ";
    first = false;
    out += core::json_compact_ascii(core::Json(m.key));
    out += ": ";
    if (!m.map) {
      out += core::json_compact_ascii(m.other);
      continue;
    }
    out += "{";
    bool first_path = true;
    for (const DigestMap::Entry& e : m.map->entries_) {
      if (e.erased) continue;
      if (!first_path) out += ", ";
      first_path = false;
      out += core::json_compact_ascii(core::Json(e.path));
      out += ": ";
      out += core::json_compact_ascii(e.value);
    }
    out += "}";
  }
  out += "}";
  return out;
}

fs::path journal_file(const core::Config& cfg) {
  return cfg.files().dir / "hashes-journal.jsonl";
}

namespace {

// Applies the journal of a job that ended without folding it in: [key, path, digest] records,
// [key, path, null] forgets. A line cut short by a kill, or anything else, is passed over: its
// digest was never relied on.
bool apply_journal(const fs::path& file, HashState& state) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  const std::string text = core::read_file(file);
  bool applied = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    try {
      const core::Json line = core::parse_json(std::string_view(text).substr(start, end - start));
      if (line.is_array() && line.size() == 3 && line[0].is_string() && line[1].is_string() &&
          line[2].is_string()) {
        state.map(line[0].get<std::string>())
            .set(line[1].get_ref<const std::string&>(), line[2].get_ref<const std::string&>());
        applied = true;
      } else if (line.is_array() && line.size() == 3 && line[0].is_string() &&
                 line[1].is_string() && line[2].is_null()) {
        state.map(line[0].get<std::string>()).erase(line[1].get_ref<const std::string&>());
        applied = true;
      }
    } catch (const std::exception&) {
      // a torn last line
    }
    start = end + 1;
  }
  return applied;
}

}  // namespace

HashRecorder::HashRecorder(core::Config& cfg) : cfg_(cfg) {
  const fs::path& file = cfg.files().hashes;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    try {
      state_ = HashState::parse(core::read_file(file));
    } catch (const std::exception& e) {
      throw std::runtime_error("Cannot read " + file.string() + ": " + e.what());
    }
  }
  changed_ = apply_journal(journal_file(cfg), state_);
}

// A job that ends by an error keeps its journal for the next job to fold in. Lines not yet
// committed are dropped: their files may not have reached the disk, and a file whose digest is
// missing is only compared again, never taken for a local edit.
HashRecorder::~HashRecorder() = default;

std::optional<std::string> HashRecorder::find(const std::string& key, std::string_view path) {
  std::lock_guard guard(lock_);
  const std::string* digest = state_.map(key).find(path);
  return digest ? std::optional<std::string>(*digest) : std::nullopt;
}

void HashRecorder::record(const std::string& key, std::string_view path, std::string_view digest) {
  std::lock_guard guard(lock_);
  DigestMap& map = state_.map(key);
  if (const std::string* known = map.find(path); known && *known == digest) return;
  map.set(path, digest);
  changed_ = true;
  pending_ += "[";
  pending_ += core::json_compact_ascii(core::Json(key));
  pending_ += ", ";
  pending_ += core::json_compact_ascii(core::Json(std::string(path)));
  pending_ += ", ";
  pending_ += core::json_compact_ascii(core::Json(std::string(digest)));
  pending_ += "]\n";
}

void HashRecorder::forget(const std::string& key, std::string_view path) {
  std::lock_guard guard(lock_);
  if (!state_.map(key).erase(path)) return;
  changed_ = true;
  pending_ += "[";
  pending_ += core::json_compact_ascii(core::Json(key));
  pending_ += ", ";
  pending_ += core::json_compact_ascii(core::Json(std::string(path)));
  pending_ += ", null]\n";
}

void HashRecorder::commit() {
  std::lock_guard journal(journal_lock_);
  std::string lines;
  {
    std::lock_guard guard(lock_);
    lines.swap(pending_);
  }
  if (!lines.empty()) {
    core::append_file_durably(journal_file(cfg_), lines, core::FileAccess::owner_only);
  }
}

void HashRecorder::finish() {
  if (changed_) {
    const std::string text = state_.text();
    // Under the writers' lock, like every write of hashes.json; readers of the settings go on.
    cfg_.write_files([&] {
      core::write_file_atomically(cfg_.files().hashes, text, core::FileAccess::owner_only);
    });
  }
  pending_.clear();
  std::error_code ec;
  fs::remove(journal_file(cfg_), ec);
  changed_ = false;
}

}  // namespace tavorin::sync
