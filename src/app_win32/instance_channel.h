// One running app per settings directory, on Windows. The first process holds the directory's
// app lock file for its whole life and serves a named pipe named after the directory; a later
// start hands its command line to it through the pipe and ends. Taking the lock is the one
// step that decides who runs, so two starts at once cannot both win. The message and the
// refusal during an update's hand-over are the core's (appcore/instance_message.h).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavorin::app_win32 {

class InstanceChannel {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args)>;
  // Hands a closure to the UI thread (the UI queue's post).
  using Post = std::function<void(std::function<void()>)>;

  // Takes the settings directory for this process: its app lock, then the pipe. Null when
  // another process holds the lock. Throws std::runtime_error when the lock file cannot be
  // opened.
  static std::unique_ptr<InstanceChannel> try_claim(const std::filesystem::path& settings_dir,
                                                    Post post);

  // Hands `args` to the process that holds the directory, lets it take the foreground, and
  // waits for its acknowledgement, at most `patience`. False when no process answered.
  static bool forward(const std::filesystem::path& settings_dir,
                      const std::vector<std::string>& args, std::chrono::milliseconds patience);

  // Claims the directory, or forwards `args` to its holder, retrying until one of the two
  // works or `patience` has passed (the holder may be starting or ending). `forwarded` tells
  // that the command line went to another process; the result is then null, as it is when
  // neither worked in time.
  static std::unique_ptr<InstanceChannel> claim_or_forward(
      const std::filesystem::path& settings_dir, const std::vector<std::string>& args,
      std::chrono::milliseconds patience, bool& forwarded, Post post);

  // The pipe's name for a settings directory (letter case does not matter on Windows).
  static std::wstring pipe_name(const std::filesystem::path& settings_dir);

  // Stops serving the pipe and gives the lock back.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Receives the command lines of later starts, on the UI thread. Those that came before a
  // handler was set are delivered to it at once, in order. UI thread.
  void set_handler(Handler handler);

 private:
  struct Shared;
  explicit InstanceChannel(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavorin::app_win32
