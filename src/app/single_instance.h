// One running application per settings directory. The first process holds the directory's
// app lock file for its whole life and listens on a local socket named after the directory; a
// later start hands its command line to it over that socket and ends. The message and the
// refusal during an update hand-over are the core's (appcore/instance_message.h).
#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lock_file.h"

class QLocalServer;

namespace tavorin::app {

class SingleInstance {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args)>;

  // Takes the settings directory for this process: its app lock, then the local socket. No
  // value when another process holds the lock. Needs a Q(Core)Application; UI thread.
  static std::unique_ptr<SingleInstance> try_claim(const std::filesystem::path& settings_dir);

  // Hands `args` to the process that holds the directory and waits for its acknowledgement,
  // at most `patience`. False when no process answered.
  static bool forward(const std::filesystem::path& settings_dir,
                      const std::vector<std::string>& args, std::chrono::milliseconds patience);

  // Claims the directory, or forwards `args` to its holder, retrying until one of the two
  // works or `patience` has passed (the holder may be starting up or ending). `forwarded` is set
  // when the command line went to another process; the result is then null, as it is when
  // neither worked in time.
  static std::unique_ptr<SingleInstance> claim_or_forward(const std::filesystem::path& settings_dir,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::milliseconds patience,
                                                          bool& forwarded);

  // The socket name for a settings directory.
  static std::string socket_name(const std::filesystem::path& settings_dir);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Receives the command lines of later starts, on the UI thread. Those that arrived before a
  // handler was set are delivered to it at once, in order.
  void set_handler(Handler handler);

 private:
  SingleInstance(core::LockFile lock, QLocalServer* server);
  void deliver(std::vector<std::string> args);

  core::LockFile lock_;
  QLocalServer* server_;
  Handler handler_;
  std::vector<std::vector<std::string>> waiting_;
};

}  // namespace tavorin::app
