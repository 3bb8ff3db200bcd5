// Downloading the new executable beside the running one, verifying it and swapping the two.
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/constants.h"
#include "core/deployment.h"
#include "core/http.h"
#include "core/log.h"
#include "core/platform.h"
#include "update/process.h"
#include "update/uninstall_entry.h"
#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{300};

fs::path with_suffix(const fs::path& exe, const char* suffix) {
  fs::path p = exe;
  p += suffix;
  return p;
}

// Streams the body of `url` into `target`, emptying it first. The body passes through a buffer
// of UPDATE_READ_SIZE bytes, so the executable is never held whole in memory and the file sees
// writes of that size. The file gets the execute bits of `mode`, so that it can later be
// started like the old one (nothing else: a read-only attribute would block the next update).
void download_to(const std::string& url, const fs::path& target, fs::perms mode) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + target.string());
  constexpr fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(target, mode & exec, fs::perm_options::add);

  std::vector<char> buffer;
  buffer.reserve(UPDATE_READ_SIZE);
  bool write_failed = false;
  auto flush = [&] {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    if (!out) write_failed = true;
  };

  core::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", std::string(core::USER_AGENT)}};
  request.timeout = DOWNLOAD_TIMEOUT;
  // Only from the update service itself: a redirect to another host is refused.
  request.same_origin_redirects_only = true;
  try {
    core::http_download(request, [&](const char* data, std::size_t size) {
      while (size > 0) {
        std::size_t take = std::min(size, UPDATE_READ_SIZE - buffer.size());
        buffer.insert(buffer.end(), data, data + take);
        data += take;
        size -= take;
        if (buffer.size() == UPDATE_READ_SIZE) flush();
        if (write_failed) return false;
      }
      return true;
    });
  } catch (const core::HttpError&) {
    if (!write_failed) throw;
  }
  if (!write_failed && !buffer.empty()) flush();
  if (!write_failed) {
    out.close();
    write_failed = out.fail();
  }
  if (write_failed) throw std::runtime_error("cannot write " + target.string());
}

// Ends the update with a kind the user is shown and a detail for the log.
struct Refusal : std::runtime_error {
  Refusal(UpdateFailure failure, const std::string& detail)
      : std::runtime_error(detail), failure(failure) {}
  UpdateFailure failure;
};

// Downloads `url` to "<target>.new" and checks it is what the offer promised: big enough, signed
// by the trusted publisher, of the offered version. Returns the download's path.
fs::path fetch_and_judge(const std::string& url, const fs::path& target, const UpdateInfo& update,
                         const SelfUpdateContext& context) {
  const fs::path download = update_download_path(target);
  const std::string name = target.filename().string();
  if (!core::same_origin(url, context.update_origin))
    throw Refusal(UpdateFailure::download,
                  "the download address " + url + " is not on the update service");
  core::log::info("Downloading update from " + url);
  try {
    download_to(url, download, fs::status(target).permissions());
  } catch (const std::exception& e) {
    throw Refusal(UpdateFailure::download, "download of " + name + ": " + e.what());
  }
  const std::uintmax_t size = fs::file_size(download);
  if (size < MIN_UPDATE_SIZE)
    throw Refusal(UpdateFailure::too_small,
                  "the download of " + name + " has only " + std::to_string(size) + " bytes");
  switch (context.verifier->verify(download, context.exe)) {
    case SignatureVerdict::same_publisher:
      break;
    case SignatureVerdict::candidate_invalid:
      throw Refusal(UpdateFailure::not_signed,
                    "the download of " + name + " carries no valid signature");
    case SignatureVerdict::running_invalid:
      throw Refusal(UpdateFailure::cannot_verify,
                    "no trusted certificate: this build is not signed and names no publisher");
    case SignatureVerdict::other_publisher:
      throw Refusal(UpdateFailure::other_publisher,
                    "the download of " + name + " is signed with a certificate not trusted");
  }
  const std::optional<std::string> version = context.read_version(download);
  bool same = false;
  try {
    same = version && _version_compare(*version, update.version) == 0;
  } catch (const std::invalid_argument&) {
  }
  if (!same)
    throw Refusal(UpdateFailure::wrong_version, "the download of " + name + " is version " +
                                                    version.value_or("(none)") + ", not the " +
                                                    update.version + " offered");
  return download;
}

// The renames of the swap, undone in reverse order when a later one fails.
class SwapJournal {
 public:
  void rename(const fs::path& from, const fs::path& to) {
    fs::rename(from, to);
    done_.emplace_back(from, to);
  }
  void undo() noexcept {
    std::error_code ec;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) fs::rename(it->second, it->first, ec);
    done_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

}  // namespace

fs::path update_download_path(const fs::path& exe) {
  return with_suffix(exe, ".new");
}
fs::path update_backup_path(const fs::path& exe) {
  return with_suffix(exe, ".old");
}

UpdateOutcome do_self_update(const UpdateInfo& update, const SelfUpdateContext& context) {
  const fs::path& exe = context.exe;
  std::vector<fs::path> downloads;
  SwapJournal journal;
  try {
    if (exe.empty()) throw Refusal(UpdateFailure::unsupported, "the program path is unknown");
    if (!context.verifier || !context.start_process || !context.read_version)
      throw std::logic_error("self-update without a verifier, a version reader or a starter");
    if (!fs::is_regular_file(exe))
      throw Refusal(UpdateFailure::unsupported, exe.string() + " is not a file");

    downloads.push_back(update_download_path(exe));
    fetch_and_judge(update.url, exe, update, context);
    bool with_companion = !context.companion.empty() && fs::is_regular_file(context.companion);
    if (with_companion && update.cli_url.empty()) {
      core::log::info("The update service offers no " + context.companion.filename().string() +
                      "; it stays at version " + std::string(core::VERSION));
      with_companion = false;
    }
    if (with_companion) {
      downloads.push_back(update_download_path(context.companion));
      fetch_and_judge(update.cli_url, context.companion, update, context);
    }

    try {
      std::vector<fs::path> targets{exe};
      if (with_companion) targets.push_back(context.companion);
      for (const fs::path& target : targets) {
        const fs::path backup = update_backup_path(target);
        if (fs::exists(backup)) fs::remove(backup);
        journal.rename(target, backup);
        journal.rename(update_download_path(target), target);
      }
    } catch (const std::exception& e) {
      throw Refusal(UpdateFailure::replace, e.what());
    }
    if (context.record_version) context.record_version(update.version);

    core::log::info("Update downloaded, restarting...");
    try {
      context.start_process(exe, context.arguments);
    } catch (const std::exception& e) {
      // The new version is in place: the next start runs it. Nothing is undone.
      core::log::error(std::string("Update failed: ") + e.what());
      return {UpdateFailure::start, e.what()};
    }
    return {};
  } catch (const std::exception& e) {
    const auto* refusal = dynamic_cast<const Refusal*>(&e);
    core::log::error(std::string("Update failed: ") + e.what());
    journal.undo();
    std::error_code ec;
    for (const fs::path& download : downloads) fs::remove(download, ec);
    return {refusal ? refusal->failure : UpdateFailure::replace, e.what()};
  }
}

void cleanup_old_backup(const fs::path& exe, const fs::path& companion) {
  bool removed = false;
  for (const fs::path& target : {exe, companion}) {
    if (target.empty()) continue;
    try {
      const fs::path backup = update_backup_path(target);
      if (!fs::exists(backup)) continue;
      fs::remove(backup);
      removed = true;
    } catch (const std::exception&) {
      // Still in use, most likely: the next start tries again.
    }
  }
  if (removed) core::log::info("Cleaned up old backup");
}

namespace {

fs::path companion_of(const fs::path& exe) {
  return exe.parent_path() / COMPANION_EXE;
}

}  // namespace

std::optional<std::string> why_updates_cannot_be_verified(const core::Deployment& deployment) {
  if (!self_update_supported()) return "this build does not replace itself";
  fs::path exe = core::program_path();
  if (exe.empty()) return "the program path is unknown";
  return platform_signature_verifier(deployment.update_signers)->why_unverifiable(exe);
}

UpdateOutcome do_self_update(const UpdateInfo& update, const core::Deployment& deployment) {
  if (!self_update_supported())
    return {UpdateFailure::unsupported, "this build does not replace itself"};
  std::unique_ptr<SignatureVerifier> verifier =
      platform_signature_verifier(deployment.update_signers);
  SelfUpdateContext context;
  try {
    context.exe = core::program_path();
    // An update of a version that was itself started by one says so once.
    context.arguments = {AFTER_UPDATE_ARG};
    for (std::string& arg : program_arguments())
      if (arg != AFTER_UPDATE_ARG) context.arguments.push_back(std::move(arg));
  } catch (const std::exception& e) {
    core::log::error(std::string("Update failed: ") + e.what());
    return {UpdateFailure::unsupported, e.what()};
  }
  context.companion = companion_of(context.exe);
  context.update_origin = deployment.update_base_url;
  context.verifier = verifier.get();
  context.read_version = executable_version;
  context.start_process = start_detached_process;
  context.record_version = record_installed_version;
  return do_self_update(update, context);
}

void cleanup_old_backup() {
  if (!self_update_supported()) return;
  const fs::path exe = core::program_path();
  cleanup_old_backup(exe, companion_of(exe));
}

}  // namespace tavorin::update
