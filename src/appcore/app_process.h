// The desktop app's process from its first line to its exit status: the settings directory and
// the log, one running instance per settings directory, waiting for a sync job of tavorin-cli,
// loading the settings, the start-up and the event loop, with every start-up failure told the
// same way. A front end supplies the toolkit's parts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appcore/app.h"

namespace tavorin::appcore {

// The outcome of claiming the settings directory for this process.
enum class InstanceClaim {
  claimed,    // this process is the running app for the directory
  forwarded,  // the command line went to the process that holds it: this one ends, status 0
  no_answer,  // another process holds it and did not take the command line in time
};

struct ProcessHooks {
  // The modal start-up error box (no main window exists yet).
  std::function<void(const std::string& title, const std::string& text)> error_box;
  // Claims `settings_dir` for this process (its app lock and its instance channel, held until
  // the process ends), or hands `args` (already made forwardable) to the holder, trying for a
  // while. Throws when the channel cannot be set up.
  std::function<InstanceClaim(const std::filesystem::path& settings_dir,
                              const std::vector<std::string>& args)>
      claim;
  // Makes the front end with its App over `options`; a ConfigError of the settings passes out.
  std::function<void(AppOptions options)> create;
  // Runs App::start (which has the main window built) and from then on hands the command lines
  // of later starts to App::handle_second_start. Throws when the settings cannot be written.
  std::function<void()> start;
  // The event loop until the main window has gone; the exit status.
  std::function<int()> run;
};

// The commands of the installer and the uninstaller, alone on the command line. `--quit` asks
// the app running for the settings folder to end and waits for it (status 0 once none runs, 1
// when it is still there after QUIT_PATIENCE); it never starts the app. `--forget-access-key`
// deletes the access key this settings folder keeps in the secret store (status 0, or 1 when the
// store refused), also without starting the app.
inline constexpr const char* FORGET_KEY_COMMAND = "--forget-access-key";
inline constexpr std::chrono::seconds QUIT_PATIENCE{30};
// How long a version started by an update (update::AFTER_UPDATE_ARG first on its command line)
// waits for the version it replaces to end before it claims the settings folder as usual.
inline constexpr std::chrono::seconds UPDATE_HANDOVER_PATIENCE{60};

// `args` is the command line after the program path (update::AFTER_UPDATE_ARG first on it is
// taken off, after the wait it asks for). Returns the exit status: 0 after the
// event loop or when the command line went to the running instance, 1 after a start-up error
// (told in the log and the error box; an unreadable config.json is left as it is).
int run_app_process(std::vector<std::string> args, const ProcessHooks& hooks);

}  // namespace tavorin::appcore
