// Downloading the new executable beside the running one, verifying it and swapping the two.
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/constants.h"
#include "core/http.h"
#include "core/log.h"
#include "core/platform.h"
#include "update/process.h"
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
  request.same_origin_redirects_only = false;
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

// Leaves the downloaded file refused: deleted, nothing logged.
bool refuse(const fs::path& download) {
  std::error_code ec;
  fs::remove(download, ec);
  return false;
}

}  // namespace

fs::path update_download_path(const fs::path& exe) {
  return with_suffix(exe, ".new");
}
fs::path update_backup_path(const fs::path& exe) {
  return with_suffix(exe, ".old");
}

bool do_self_update(const std::string& download_url, const SelfUpdateContext& context) {
  const fs::path& exe = context.exe;
  const fs::path backup = update_backup_path(exe);
  const fs::path download = update_download_path(exe);
  try {
    if (exe.empty()) throw std::runtime_error("the program path is unknown");
    if (!context.verifier || !context.start_process)
      throw std::logic_error("self-update without a verifier or a process starter");

    if (!fs::is_regular_file(exe)) throw std::runtime_error(exe.string() + " is not a file");
    const fs::perms mode = fs::status(exe).permissions();

    core::log::info("Downloading update from " + download_url);
    download_to(download_url, download, mode);

    if (fs::file_size(download) < MIN_UPDATE_SIZE) return refuse(download);
    if (context.verifier->verify(download, exe) != SignatureVerdict::same_publisher)
      return refuse(download);

    if (fs::exists(backup)) fs::remove(backup);
    fs::rename(exe, backup);
    fs::rename(download, exe);

    core::log::info("Update downloaded, restarting...");
    context.start_process(exe, context.arguments);
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Update failed: ") + e.what());
    // Put the running executable back when it was moved away and the new one is not in place.
    std::error_code ec;
    if (fs::exists(backup, ec) && !fs::exists(exe, ec)) fs::rename(backup, exe, ec);
    return false;
  }
}

void cleanup_old_backup(const fs::path& exe) {
  try {
    const fs::path backup = update_backup_path(exe);
    if (!fs::exists(backup)) return;
    fs::remove(backup);
    core::log::info("Cleaned up old backup");
  } catch (const std::exception&) {
    // Still in use, most likely: the next start tries again.
  }
}

bool do_self_update(const std::string& download_url) {
  if (!self_update_supported()) return false;
  std::unique_ptr<SignatureVerifier> verifier = platform_signature_verifier();
  SelfUpdateContext context;
  try {
    context.exe = core::program_path();
    context.arguments = program_arguments();
  } catch (const std::exception& e) {
    core::log::error(std::string("Update failed: ") + e.what());
    return false;
  }
  context.verifier = verifier.get();
  context.start_process = start_detached_process;
  return do_self_update(download_url, context);
}

void cleanup_old_backup() {
  if (!self_update_supported()) return;
  cleanup_old_backup(core::program_path());
}

}  // namespace tavorin::update
