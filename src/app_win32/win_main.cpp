// Tavorin.exe's entry: the process set-up, the single-instance claim and the life of WinApp.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_win32/dpi.h"
#include "app_win32/instance_channel.h"
#include "app_win32/system_dialogs.h"
#include "app_win32/win_app.h"
#include "appcore/instance_message.h"
#include "appcore/texts.h"
#include "core/deployment.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {
namespace {

std::vector<std::string> command_line_args() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(to_utf8(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

void startup_error(const std::string& text) {
  error_box(nullptr, appcore::text::STARTUP_ERROR_TITLE, text);
}

int run(const std::vector<std::string>& args) {
  const SettingsFiles files = SettingsFiles::in(settings_dir());
  std::error_code ec;
  std::filesystem::create_directories(files.dir, ec);
  log::open(files.log);

  auto queue = std::make_shared<UiQueue>();
  bool forwarded = false;
  std::unique_ptr<InstanceChannel> channel;
  try {
    channel = InstanceChannel::claim_or_forward(
        files.dir, appcore::forwardable_args(args), std::chrono::seconds(15), forwarded,
        [queue](std::function<void()> fn) { queue->post(std::move(fn)); });
  } catch (const std::exception& e) {
    log::error(std::string("Startup error: ") + e.what());
    startup_error(e.what());
    return 1;
  }
  if (forwarded) return 0;
  if (!channel) {
    log::error("Another Tavorin runs for " + files.dir.string() + " and does not answer");
    startup_error(appcore::text::ALREADY_RUNNING);
    return 1;
  }

  // A tavorin-cli job that began before this claim saves the settings when it ends: read them
  // only after that.
  try {
    if (!LockFile::try_acquire(files.dir / SYNC_LOCK_FILE)) {
      log::info("Waiting for the sync job of another process to end");
      LockFile::acquire(files.dir / SYNC_LOCK_FILE);
    }
  } catch (const std::exception& e) {
    log::warning(std::string("Cannot check the sync lock: ") + e.what());
  }

  std::unique_ptr<WinApp> app;
  try {
    app = std::make_unique<WinApp>(appcore::AppOptions{files, load_deployment(), nullptr, args},
                                   queue);
  } catch (const std::exception& e) {
    // An unreadable config.json (or deployment file): nothing has touched it.
    log::error(std::string("Startup error: ") + e.what());
    startup_error(appcore::text::settings_unreadable(e.what()));
    return 1;
  }
  try {
    app->start();
  } catch (const std::exception& e) {
    // For example a settings folder where config.json cannot be written.
    log::error(std::string("Startup error: ") + e.what());
    startup_error(appcore::text::startup_failed(e.what()));
    return 1;
  }
  channel->set_handler(
      [raw = app.get()](const std::vector<std::string>& argv) { raw->core().handle_second_start(argv); });
  return app->run();
}

}  // namespace
}  // namespace tavorin::app_win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tavorin::app_win32::declare_dpi_awareness();
  // The folder chooser and the shell's other objects want a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const int status = tavorin::app_win32::run(tavorin::app_win32::command_line_args());
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads are daemon threads: nothing waits for them and nothing is torn down
  // under them.
  std::_Exit(status);
}
