// The app's process around its front end.
#include "appcore/app_process.h"

#include <system_error>
#include <thread>

#include "appcore/instance_message.h"
#include "appcore/texts.h"
#include "core/deployment.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/private_files.h"
#include "core/secret_store.h"
#include "update/update.h"

namespace tavorin::appcore {
namespace {

// Runs one start-up step; a failure goes to the log and, as `describe` words it, to the box.
bool startup_step(const ProcessHooks& hooks, std::string (*describe)(const std::string&),
                  const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    core::log::error(std::string("Startup error: ") + e.what());
    hooks.error_box(text::STARTUP_ERROR_TITLE, describe(e.what()));
    return false;
  }
}

std::string as_is(const std::string& error) {
  return error;
}

// A tavorin-cli job that began before this process claimed the directory saves the settings
// when it ends: they are read only after that (the cli asks for the app lock again once it holds
// the sync lock, so the two never both go ahead).
void wait_for_sync_job_of_another_process(const core::SettingsFiles& files) {
  try {
    if (!core::LockFile::try_acquire(files.dir / core::SYNC_LOCK_FILE)) {
      core::log::info("Waiting for the sync job of another process to end");
      core::LockFile::acquire(files.dir / core::SYNC_LOCK_FILE);
    }
  } catch (const std::exception& e) {
    core::log::warning(std::string("Cannot check the sync lock: ") + e.what());
  }
}

// Waits until no process holds the settings folder's app lock: the app told to quit has ended.
bool wait_until_no_app_runs(const core::SettingsFiles& files, std::chrono::seconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (true) {
    try {
      if (core::LockFile::try_acquire(files.dir / core::APP_LOCK_FILE)) return true;
    } catch (const std::exception& e) {
      core::log::warning(std::string("Cannot check the app lock: ") + e.what());
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int forget_access_key(const core::SettingsFiles& files) {
  std::error_code ec;
  if (std::filesystem::exists(files.dir, ec)) core::log::open(files.log);
  try {
    core::make_secret_store(std::chrono::seconds(10), core::access_key_account(files.dir))->erase();
    core::log::info("Stored access key deleted");
    return 0;
  } catch (const std::exception& e) {
    core::log::error(std::string("Cannot delete the stored access key: ") + e.what());
    return 1;
  }
}

}  // namespace

int run_app_process(std::vector<std::string> args, const ProcessHooks& hooks) {
  const core::SettingsFiles files = core::SettingsFiles::in(core::settings_dir());
  const bool after_update = !args.empty() && args.front() == update::AFTER_UPDATE_ARG;
  if (after_update) args.erase(args.begin());
  if (args == std::vector<std::string>{FORGET_KEY_COMMAND}) return forget_access_key(files);
  const bool quit = args == std::vector<std::string>{QUIT_COMMAND};
  std::error_code ec;
  // No settings folder: no app runs for it (its lock lives there), and none is made for asking.
  if (quit && !std::filesystem::exists(files.dir, ec)) return 0;
  try {
    core::keep_folder_private(files.dir);
  } catch (const std::exception&) {
    // The log cannot be opened either; the steps below say what is wrong with the folder.
  }
  core::log::open(files.log);

  // The version this one replaces is ending: the folder is ours once it has, not its to forward to.
  if (after_update && !wait_until_no_app_runs(files, UPDATE_HANDOVER_PATIENCE))
    core::log::warning("The replaced Tavorin has not ended yet");

  InstanceClaim claim = InstanceClaim::no_answer;
  if (!startup_step(hooks, as_is, [&] { claim = hooks.claim(files.dir, forwardable_args(args)); }))
    return 1;
  if (quit) {
    // Nothing ran (this process holds the folder now and ends), or the running app was told.
    if (claim != InstanceClaim::forwarded) return claim == InstanceClaim::claimed ? 0 : 1;
    const bool ended = wait_until_no_app_runs(files, QUIT_PATIENCE);
    if (!ended) core::log::error("The running Tavorin did not end when asked to quit");
    return ended ? 0 : 1;
  }
  if (claim == InstanceClaim::forwarded) return 0;
  if (claim == InstanceClaim::no_answer) {
    core::log::error("Another Tavorin runs for " + files.dir.string() + " and does not answer");
    hooks.error_box(text::STARTUP_ERROR_TITLE, text::ALREADY_RUNNING);
    return 1;
  }

  wait_for_sync_job_of_another_process(files);
  // An unreadable config.json (or deployment file): nothing has touched it.
  if (!startup_step(hooks, text::settings_unreadable, [&] {
        hooks.create(AppOptions{files, core::load_deployment(), nullptr, args});
      }))
    return 1;
  // For example a settings folder where config.json cannot be written.
  if (!startup_step(hooks, text::startup_failed, hooks.start)) return 1;
  return hooks.run();
}

}  // namespace tavorin::appcore
