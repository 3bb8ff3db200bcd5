// Asking the update service for a newer version, and replacing the running executable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::update {

class SignatureVerifier;

struct UpdateInfo {
  std::string version;
  std::string url;
  std::string changelog;
};

// How long after start-up the background check waits before asking the service.
inline constexpr std::chrono::seconds UPDATE_CHECK_DELAY{10};
// Downloads smaller than this are refused: no real build of the program is this small.
inline constexpr std::uintmax_t MIN_UPDATE_SIZE = 1048576;
// The download is written to disk in pieces of at most this many bytes.
inline constexpr std::size_t UPDATE_READ_SIZE = 65536;

// > 0 when a is newer than b, < 0 when older, 0 when equal; throws std::invalid_argument when a
// part is not a whole number (digits only; an empty part counts as not one).
int _version_compare(const std::string& a, const std::string& b);

// "{base}/update/check" and "{base}/update/download"; trailing slashes of the base are dropped.
std::string update_check_url(std::string_view update_base_url);
std::string update_download_url(std::string_view update_base_url);

// GET {update_base_url}/update/check; an UpdateInfo when a newer version is offered. No value on
// any failure, without a log line, and at once when the base URL is empty.
std::optional<UpdateInfo> check_for_update(const std::string& update_base_url);
// The same against the update service named by the deployment file; no value without one.
std::optional<UpdateInfo> check_for_update();

// Whether this build can verify and replace itself (false on Linux: it has no way to verify a
// signature of its own, so it only reports that a newer version exists).
bool self_update_supported();

// Download, verify, swap and restart; true when the new executable runs. The caller then ends.
// False at once, touching nothing, when self_update_supported() is false.
bool do_self_update(const std::string& download_url);

// Deletes "<exe>.old" left by an earlier update; logs "Cleaned up old backup". Does nothing when
// self_update_supported() is false. Never fails.
void cleanup_old_backup();

// What the steps of do_self_update act on; the public do_self_update fills it from the running
// process. Tests point it at a temporary folder.
struct SelfUpdateContext {
  std::filesystem::path exe;           // the executable to replace
  std::vector<std::string> arguments;  // passed to the new process, without a program name
  const SignatureVerifier* verifier = nullptr;
  // Starts `exe` with `arguments` and does not wait; throws std::runtime_error on failure.
  std::function<void(const std::filesystem::path& exe, const std::vector<std::string>& arguments)>
      start_process;
};

// "<exe>.new" and "<exe>.old": the names appended to the executable's full file name.
std::filesystem::path update_download_path(const std::filesystem::path& exe);
std::filesystem::path update_backup_path(const std::filesystem::path& exe);

// The self-update against `context`: download to "<exe>.new", refuse (and delete) one that is too
// small or not signed by the running executable's publisher, move the running executable to
// "<exe>.old", put the new one in its place and start it. On a failure the running executable is
// put back when it was moved away and the new one is not in place.
bool do_self_update(const std::string& download_url, const SelfUpdateContext& context);

// Deletes update_backup_path(exe) when it exists and logs "Cleaned up old backup"; failures are
// ignored (the next start tries again).
void cleanup_old_backup(const std::filesystem::path& exe);

}  // namespace tavorin::update
