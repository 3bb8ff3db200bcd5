// The Qt pieces of the app's process: the local-socket instance channel and TavorinApp.
#include "app/app_main.h"

#include <memory>

#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/tavorin_app.h"
#include "appcore/app_process.h"

namespace tavorin::app {

int app_main(const std::vector<std::string>& args, const StartupErrorBox& error_box) {
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<TavorinApp> app;
  appcore::ProcessHooks hooks;
  hooks.error_box = error_box;
  hooks.claim = [&](const std::filesystem::path& dir, const std::vector<std::string>& forward) {
    bool forwarded = false;
    instance = SingleInstance::claim_or_forward(dir, forward, std::chrono::seconds(15), forwarded);
    if (forwarded) return appcore::InstanceClaim::forwarded;
    return instance ? appcore::InstanceClaim::claimed : appcore::InstanceClaim::no_answer;
  };
  hooks.create = [&](appcore::AppOptions options) {
    install_qt_translations();
    app = std::make_unique<TavorinApp>(std::move(options));
  };
  hooks.start = [&] {
    app->start();
    instance->set_handler([raw = app.get()](const std::vector<std::string>& argv) {
      raw->core().handle_second_start(argv);
    });
  };
  hooks.run = [&] { return app->run(); };
  return appcore::run_app_process(args, hooks);
}

}  // namespace tavorin::app
