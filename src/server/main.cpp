// tavorin-server: parses the command line, loads the access keys, serves until SIGINT or
// SIGTERM.
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/log.h"
#include "server/access_keys.h"
#include "server/command_line.h"
#include "server/data_folder.h"
#include "server/sync_server.h"

using namespace tavorin::server;

int main(int argc, char** argv) {
  ServerOptions options;
  try {
    options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "tavorin-server: " << e.what() << "\n\n" << usage_text();
    return 2;
  }
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }

  // The signals are taken by one waiting thread; every other thread, the server's workers
  // included, inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    prepare_data_folder(options.data_dir);
    std::filesystem::path key_file = options.effective_api_key_file();
    if (options.api_key_file.empty() && !std::filesystem::exists(key_file)) {
      AccessKeys::create_file(key_file);
      std::cout << "tavorin-server: created " << key_file.string()
                << " with a new access key; give it to the clients" << std::endl;
    }
    AccessKeys keys = AccessKeys::from_file(key_file);
    struct stat key_stat {};
    if (::stat(key_file.c_str(), &key_stat) == 0 && (key_stat.st_mode & 077) != 0) {
      tavorin::core::log::warning("The access key file " + key_file.string() +
                                  " can be read by other users; chmod 600 it");
    }

    SyncServer server(options, std::move(keys));
    server.bind();
    if (!options.tls()) {
      tavorin::core::log::warning(
          "Serving plain HTTP: access keys and files travel in clear; use --cert and --key "
          "for HTTPS");
    }
    std::cout << "tavorin-server " << SERVER_VERSION << " listening on " << server.base_url()
              << std::endl;

    std::thread waiter([&server, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      tavorin::core::log::info(std::string("Stopping on ") +
                               (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
      server.stop();
    });
    waiter.detach();
    server.run();
    std::cout << "tavorin-server stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "tavorin-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
