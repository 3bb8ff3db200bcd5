// Tavorin.exe's entry: the Win32 pieces of the app's process, the named-pipe instance channel
// and WinApp.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_win32/dpi.h"
#include "app_win32/instance_channel.h"
#include "app_win32/system_dialogs.h"
#include "app_win32/win_app.h"
#include "appcore/app_process.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {
namespace {

std::vector<std::string> command_line_args() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(core::to_utf8(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

int run(const std::vector<std::string>& args) {
  // Made before the app, so that a start handed over while this one is still starting waits in
  // it for the window.
  auto queue = std::make_shared<UiQueue>();
  std::unique_ptr<InstanceChannel> channel;
  std::unique_ptr<WinApp> app;
  appcore::ProcessHooks hooks;
  hooks.error_box = [](const std::string& title, const std::string& text) {
    error_box(nullptr, title, text);
  };
  hooks.claim = [&](const std::filesystem::path& dir, const std::vector<std::string>& forward) {
    bool forwarded = false;
    channel = InstanceChannel::claim_or_forward(
        dir, forward, std::chrono::seconds(15), forwarded,
        [queue](std::function<void()> fn) { queue->post(std::move(fn)); });
    if (forwarded) return appcore::InstanceClaim::forwarded;
    return channel ? appcore::InstanceClaim::claimed : appcore::InstanceClaim::no_answer;
  };
  hooks.create = [&](appcore::AppOptions options) {
    app = std::make_unique<WinApp>(std::move(options), queue);
  };
  hooks.start = [&] {
    app->start();
    channel->set_handler([raw = app.get()](const std::vector<std::string>& argv) {
      raw->core().handle_second_start(argv);
    });
  };
  hooks.run = [&] { return app->run(); };
  return appcore::run_app_process(args, hooks);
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
  // The app's workers have ended, or were left in a request past their owner's bound
  // (appcore/background.h): nothing static is torn down under one of those.
  std::_Exit(status);
}
