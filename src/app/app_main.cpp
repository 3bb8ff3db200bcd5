// Process set-up, the single-instance claim and the life of TavorinApp.
#include "app/app_main.h"

#include <filesystem>
#include <memory>

#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/tavorin_app.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"

namespace tavorin {

namespace {

// The command line of a second start, made independent of that process's working folder.
std::vector<std::string> forwardable(std::vector<std::string> args) {
  if (args.size() >= 2 && args[0] == "--add" && !args[1].empty())
    args[1] = absolute_path(args[1]).string();
  return args;
}

}  // namespace

int app_main(const std::vector<std::string>& args, const StartupErrorBox& error_box) {
  const SettingsFiles files = SettingsFiles::in(settings_dir());
  std::error_code ec;
  std::filesystem::create_directories(files.dir, ec);
  log::open(files.log);
  install_qt_translations();

  bool forwarded = false;
  std::unique_ptr<SingleInstance> instance;
  try {
    instance = SingleInstance::claim_or_forward(files.dir, forwardable(args),
                                                std::chrono::seconds(15), forwarded);
  } catch (const std::exception& e) {
    log::error(std::string("Startup error: ") + e.what());
    error_box("Tavorin - Errore", e.what());
    return 1;
  }
  if (forwarded) return 0;
  if (!instance) {
    const std::string message =
        "Another Tavorin runs for " + files.dir.string() + " and does not answer";
    log::error(message);
    error_box("Tavorin - Errore", "Tavorin e' gia in esecuzione ma non risponde.");
    return 1;
  }

  // A tavorin-cli job that began before this claim saves the settings when it ends: read them
  // only after that (the cli asks for the app lock again once it holds the sync lock).
  try {
    if (!LockFile::try_acquire(files.dir / SYNC_LOCK_FILE)) {
      log::info("Waiting for the sync job of another process to end");
      LockFile::acquire(files.dir / SYNC_LOCK_FILE);
    }
  } catch (const std::exception& e) {
    log::warning(std::string("Cannot check the sync lock: ") + e.what());
  }

  std::unique_ptr<TavorinApp> app;
  try {
    app = std::make_unique<TavorinApp>(AppOptions{files, load_deployment(), nullptr, args});
  } catch (const std::exception& e) {
    // An unreadable config.json (or deployment file): nothing has touched it.
    log::error(std::string("Startup error: ") + e.what());
    error_box("Tavorin - Errore",
              std::string("Impossibile leggere le impostazioni.\n\n") + e.what());
    return 1;
  }
  try {
    app->start();
  } catch (const std::exception& e) {
    // For example a settings folder where config.json cannot be written.
    log::error(std::string("Startup error: ") + e.what());
    error_box("Tavorin - Errore", std::string("Avvio non riuscito.\n\n") + e.what());
    return 1;
  }
  instance->set_handler(
      [raw = app.get()](const std::vector<std::string>& argv) { raw->handle_second_start(argv); });
  return app->run();
}

}  // namespace tavorin
