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

#include "core/deployment.h"

namespace tavorin::update {

class SignatureVerifier;

struct UpdateInfo {
  std::string version;
  std::string url;
  std::string changelog;
  std::string cli_url;  // tavorin-cli.exe of the same release; "" when the service offers none
};

// Why an update did not take place. The log line carries the details; the user is shown the kind.
enum class UpdateFailure {
  none,
  unsupported,      // this build never replaces itself, or it does not run from its executable
  cannot_verify,    // no certificate to check a download against (an unsigned build, no pin)
  download,         // the download failed or could not be written
  too_small,        // the download is smaller than any real build
  not_signed,       // the download carries no valid signature
  other_publisher,  // signed, but not by the publisher this build trusts
  wrong_version,    // the download's own version is not the version offered
  replace,          // the files could not be swapped
  start,            // the new executable is in place but could not be started
};

struct UpdateOutcome {
  UpdateFailure failure = UpdateFailure::none;
  std::string detail;  // English, for the log; "" on success
  bool done() const { return failure == UpdateFailure::none; }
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
// any failure, without a log line, and at once when the base URL is empty. Download addresses
// (and redirects) must stay on the update service's own origin: a reply naming another host is
// no offer, and says so in the log.
std::optional<UpdateInfo> check_for_update(const std::string& update_base_url);
// The same against the update service named by the deployment file; no value without one.
std::optional<UpdateInfo> check_for_update();

// Whether this build can verify and replace itself (false on Linux: it has no way to verify a
// signature of its own, so it only reports that a newer version exists).
bool self_update_supported();

// Why this running build could never accept a download (an unsigned build without a pinned
// publisher certificate, or one that cannot replace itself); no value when it can. Asked before
// an offer, so that the user is never asked for an update that can only fail.
std::optional<std::string> why_updates_cannot_be_verified(const core::Deployment& deployment);

// Download, verify, swap and restart; done() when the new executable runs. The caller then
// ends. Every failure is logged as "Update failed: {detail}". The deployment names the update
// service (downloads stay on its origin) and the certificates trusted to sign a release.
UpdateOutcome do_self_update(const UpdateInfo& update, const core::Deployment& deployment);

// Deletes "<exe>.old" (and the companion's) left by an earlier update; logs "Cleaned up old
// backup". Does nothing when self_update_supported() is false. Never fails.
void cleanup_old_backup();

// The first argument of the new version's command line, ahead of the running one's arguments:
// the new process waits for the one it replaces to end before it claims the settings folder.
inline constexpr const char* AFTER_UPDATE_ARG = "--after-update";

// The name of the command-line program that an update brings along when it lies beside the app.
inline constexpr const char* COMPANION_EXE = "tavorin-cli.exe";

// What the steps of do_self_update act on; the public do_self_update fills it from the running
// process. Tests point it at a temporary folder.
struct SelfUpdateContext {
  std::filesystem::path exe;           // the executable to replace
  std::filesystem::path companion;     // replaced along with it when not empty (tavorin-cli.exe)
  std::vector<std::string> arguments;  // passed to the new process, without a program name
  std::string update_origin;           // the update service's base URL: downloads stay on it
  const SignatureVerifier* verifier = nullptr;
  // The version an executable's own version resource states; no value when it has none.
  std::function<std::optional<std::string>(const std::filesystem::path& exe)> read_version;
  // Starts `exe` with `arguments` and does not wait; throws std::runtime_error on failure.
  std::function<void(const std::filesystem::path& exe, const std::vector<std::string>& arguments)>
      start_process;
  // Records the installed version where the system lists installed programs; may be empty.
  std::function<void(const std::string& version)> record_version;
};

// "<exe>.new" and "<exe>.old": the names appended to the executable's full file name.
std::filesystem::path update_download_path(const std::filesystem::path& exe);
std::filesystem::path update_backup_path(const std::filesystem::path& exe);

// The self-update against `context`: download to "<exe>.new" (and the companion's to
// "<companion>.new"), refuse (and delete) a download that is off the update origin, too small,
// not signed by the trusted publisher or not of the offered version, move the running
// executables to "<exe>.old", put the new ones in place and start the app. On a failure every
// executable moved away is put back. A companion the service does not offer stays as it is.
UpdateOutcome do_self_update(const UpdateInfo& update, const SelfUpdateContext& context);

// Deletes the backups of `exe` and `companion` when they exist and logs "Cleaned up old backup";
// failures are ignored (the next start tries again).
void cleanup_old_backup(const std::filesystem::path& exe, const std::filesystem::path& companion);

}  // namespace tavorin::update
