// The release folder of the update service. The operator puts the new executable there with
// a manifest, release.json:
//   {"version": "2.3.0", "file": "Tavorin.exe", "cli_file": "tavorin-cli.exe",
//    "changelog": "...", "url": "https://..."}
// `version` (dotted whole numbers) and `file` (a name inside the folder) are required;
// `cli_file` (the command-line program of the same release, served at
// /update/download?file=cli), `changelog` and `url` (where clients download from; default: this
// server's /update/download; clients refuse one on another host) are optional. The manifest is read
// on every request, so a release can be swapped live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavorin::server {

struct Release {
  std::string version;
  std::string changelog;
  std::string url;  // empty: the server's own download address
  std::filesystem::path file;
  std::uintmax_t size = 0;
  std::filesystem::path cli_file;  // empty: the release brings no tavorin-cli.exe
  std::uintmax_t cli_size = 0;
};

// A manifest that is present but unusable; the description names the folder and the fault.
struct ReleaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* RELEASE_MANIFEST = "release.json";

// No value when the folder or its manifest is absent. Throws ReleaseError.
std::optional<Release> read_release(const std::filesystem::path& dir);

}  // namespace tavorin::server
