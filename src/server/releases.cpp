// Reading release.json and checking that it names a real file inside the folder.
#include "server/releases.h"

#include <fstream>
#include <sstream>

#include "core/json_text.h"

namespace tavorin::server {

namespace {

bool is_dotted_whole_numbers(const std::string& v) {
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  bool previous_dot = false;
  for (char c : v) {
    if (c == '.') {
      if (previous_dot) return false;
      previous_dot = true;
    } else if (c >= '0' && c <= '9') {
      previous_dot = false;
    } else {
      return false;
    }
  }
  return true;
}

std::string optional_text(const core::Json& manifest, const char* key, const std::string& where) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return {};
  if (!it->is_string()) throw ReleaseError(where + ": `" + key + "` must be a text");
  return it->get<std::string>();
}

}  // namespace

std::optional<Release> read_release(const std::filesystem::path& dir) {
  std::filesystem::path manifest_file = dir / RELEASE_MANIFEST;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::exists(manifest_file, ec)) return std::nullopt;
  const std::string where = manifest_file.string();

  std::ifstream in(manifest_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw ReleaseError("cannot read " + where);
  core::Json manifest;
  try {
    manifest = core::parse_json(text.str());
  } catch (const std::exception& e) {
    throw ReleaseError(where + " is not valid JSON: " + e.what());
  }
  if (!manifest.is_object()) throw ReleaseError(where + " must hold a JSON object");

  Release release;
  release.version = optional_text(manifest, "version", where);
  if (!is_dotted_whole_numbers(release.version)) {
    throw ReleaseError(where + ": `version` must be whole numbers joined by dots, like 2.3.0");
  }
  release.changelog = optional_text(manifest, "changelog", where);
  release.url = optional_text(manifest, "url", where);
  std::string name = optional_text(manifest, "file", where);
  std::filesystem::path file_name(name);
  if (name.empty() || file_name.has_parent_path() || name == "." || name == ".." ||
      file_name.is_absolute()) {
    throw ReleaseError(where + ": `file` must be the name of a file in " + dir.string());
  }
  release.file = dir / file_name;
  if (!std::filesystem::is_regular_file(release.file, ec)) {
    throw ReleaseError(where + ": " + release.file.string() + " is not a file");
  }
  release.size = std::filesystem::file_size(release.file, ec);
  if (ec) throw ReleaseError("cannot read " + release.file.string() + ": " + ec.message());
  return release;
}

}  // namespace tavorin::server
