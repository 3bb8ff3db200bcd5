// Reading release.json and checking that it names a real file inside the folder.
#include "server/releases.h"

#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "core/json_text.h"

namespace tavorin::server {

namespace {

// Takes digits with single dots between them: "2.3.0" and plain "7" pass, while "", ".2", "2.",
// "2..3" and "v2" fail. A dot at either end is refused first, so the loop has to catch just two
// dots in a row.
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

// An absent member and a null one both come back as empty text, so this does not enforce required
// members. `version` and `file` are enforced by their own checks, which refuse an empty text.
std::string optional_text(const core::Json& manifest, const char* key, const std::string& where) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return {};
  if (!it->is_string()) throw ReleaseError(where + ": `" + key + "` must be a text");
  return it->get<std::string>();
}

// The file `name` inside `dir`, with its size; `key` is the manifest member that named it.
std::pair<std::filesystem::path, std::uintmax_t> named_file(const std::filesystem::path& dir,
                                                            const std::string& name,
                                                            const char* key,
                                                            const std::string& where) {
  std::filesystem::path file_name(name);
  // `has_parent_path` refuses names such as "sub/app.exe" or "../app.exe". "." and ".." have no
  // parent path, so they are compared by hand.
  if (name.empty() || file_name.has_parent_path() || name == "." || name == ".." ||
      file_name.is_absolute()) {
    throw ReleaseError(where + ": `" + key + "` must be the name of a file in " + dir.string());
  }
  std::filesystem::path file = dir / file_name;
  std::error_code ec;
  // With `ec` given, a failed lookup returns false instead of throwing, so a missing file, a
  // folder and a lookup error all end in this ReleaseError.
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw ReleaseError(where + ": " + file.string() + " is not a file");
  }
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw ReleaseError("cannot read " + file.string() + ": " + ec.message());
  return {file, size};
}

}  // namespace

std::optional<Release> read_release(const std::filesystem::path& dir) {
  std::filesystem::path manifest_file = dir / RELEASE_MANIFEST;
  std::error_code ec;
  // An empty `dir` would make the manifest path plain "release.json", looked up in the working
  // directory, so it counts as no release.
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
  std::tie(release.file, release.size) =
      named_file(dir, optional_text(manifest, "file", where), "file", where);
  // Without `cli_file` the path stays empty and the size 0, which tells callers that the release
  // has no such program.
  if (std::string cli = optional_text(manifest, "cli_file", where); !cli.empty())
    std::tie(release.cli_file, release.cli_size) = named_file(dir, cli, "cli_file", where);
  return release;
}

}  // namespace tavorin::server
