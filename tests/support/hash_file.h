// hashes.json read and written whole as JSON, for tests that set up a hash state or look at
// the one a sync left. The program itself goes through sync::HashRecorder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::test {

// The hash state on disk; an empty object when there is no file.
inline core::Json load_hashes(const core::Config& cfg) {
  const std::filesystem::path& file = cfg.files().hashes;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return core::Json::object();
  core::Json state = core::parse_json(core::read_file(file));
  if (!state.is_object()) throw std::runtime_error(file.string() + " holds no object");
  return state;
}

// Writes `hashes` as the program does: one ASCII line, atomically, under the writers' lock.
inline void save_hashes(core::Config& cfg, const core::Json& hashes) {
  const std::string text = core::json_compact_ascii(hashes);
  cfg.write_files(
      [&] { core::write_file_atomically(cfg.files().hashes, text, core::FileAccess::owner_only); });
}

}  // namespace tavorin::test
