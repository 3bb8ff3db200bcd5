// tavorin-server: parses the command line; runs an administrator's command, or loads the access
// keys and serves until SIGINT or SIGTERM, reading keys and certificate again on SIGHUP.
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/constants.h"
#include "core/log.h"
#include "server/access_keys.h"
#include "server/admin_commands.h"
#include "server/command_line.h"
#include "server/data_folder.h"
#include "server/sync_server.h"

using namespace tavorin::server;

namespace {

// systemd names the journal stream it gives a service in JOURNAL_STREAM ("device:inode"); the
// journal stamps each line itself.
bool stderr_goes_to_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (!stream || ::fstat(2, &st) != 0) return false;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a megabyte or more (request bodies, file contents) are mapped, and given back to
  // the system once freed. glibc's own threshold grows with the largest block freed, up to
  // 32 MiB, and each worker thread has a heap of its own that keeps what is freed below it: after
  // a 1 GB upload in 50 MB files the server held 668 MB, four times its live peak.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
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
  if (stderr_goes_to_journal()) tavorin::core::log::set_stderr_time(false);
  if (options.command != Command::serve) return run_admin_command(options, std::cout, std::cerr);

  // The signals are taken by one waiting thread; every other thread, the server's workers
  // included, inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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
    server.follow_key_file(key_file);
    server.bind();
    if (!options.tls()) {
      if (is_loopback_host(options.host)) {
        tavorin::core::log::info(
            "Serving plain HTTP on loopback: other PCs reach it only through a TLS proxy");
      } else {
        tavorin::core::log::warning(
            "Serving plain HTTP: access keys and files travel in clear; use --cert and --key "
            "for HTTPS");
      }
    }
    std::cout << "tavorin-server " << tavorin::core::VERSION << " listening on "
              << server.base_url() << std::endl;

    std::thread waiter([&server, signals] {
      for (;;) {
        int signal_number = 0;
        sigwait(&signals, &signal_number);
        if (signal_number == SIGHUP) {
          tavorin::core::log::info("Reloading on SIGHUP");
          server.reload();
          continue;
        }
        tavorin::core::log::info(std::string("Stopping on ") +
                                 (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
        server.stop();
        return;
      }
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
