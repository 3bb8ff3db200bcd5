// The program's entry: process set-up, one instance per settings directory, the application.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/tavorin_app.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

// The command line of a second start, made independent of that process's working folder.
std::vector<std::string> forwardable(std::vector<std::string> args) {
  if (args.size() >= 2 && args[0] == "--add" && !args[1].empty())
    args[1] = tavorin::absolute_path(args[1]).string();
  return args;
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads are daemon threads: nothing waits for them, nothing is torn down.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavorin;
  QApplication qt(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);

  // Process set-up: the settings directory, then the log.
  const SettingsFiles files = SettingsFiles::in(settings_dir());
  std::error_code ec;
  std::filesystem::create_directories(files.dir, ec);
  log::open(files.log);

  bool forwarded = false;
  std::unique_ptr<SingleInstance> instance;
  try {
    instance = SingleInstance::claim_or_forward(files.dir, forwardable(args),
                                                std::chrono::seconds(15), forwarded);
  } catch (const std::exception& e) {
    log::error(std::string("Startup error: ") + e.what());
    QMessageBox::critical(nullptr, "Tavorin", QString::fromStdString(e.what()));
    end_process(1);
  }
  if (forwarded) end_process(0);
  if (!instance) {
    log::error("Another Tavorin is running for " + files.dir.string() + " and does not answer");
    end_process(1);
  }

  std::unique_ptr<TavorinApp> app;
  try {
    app = std::make_unique<TavorinApp>(
        AppOptions{files, load_deployment(), nullptr, std::move(args)});
  } catch (const std::exception& e) {
    // An unreadable config.json (or deployment file): it stays exactly as it is.
    log::error(std::string("Cannot start: ") + e.what());
    QMessageBox::critical(nullptr, "Tavorin - Errore",
                          QStringLiteral("Impossibile leggere le impostazioni.\n\n") +
                              QString::fromStdString(e.what()));
    end_process(1);
  }
  app->start();
  instance->set_handler(
      [raw = app.get()](const std::vector<std::string>& argv) { raw->handle_second_start(argv); });
  end_process(app->run());
}
