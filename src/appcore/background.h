// The owner of the app's background work: every worker (a job, the server watch, the live loop,
// the update check, a request for a window) runs on a std::jthread of its own, handed a
// std::stop_token, and the owner stops them all and waits for them when the app ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace tavorin::appcore {

// How long stop() waits, by default, for the workers to end: long enough for every wait and
// pause to notice its stop, short enough that quitting does not linger behind a request.
inline constexpr std::chrono::milliseconds BACKGROUND_STOP_BOUND{500};

// Threads: start() and running() from any thread; stop() from any but a worker's own.
//
// A worker's pauses (core::pause_for, and with them a request's retries) end as soon as its
// stop is requested; what it posts goes through the front end's post as before. A worker that
// sits in a network request or a disk call cannot be interrupted: when stop() has waited its
// bound, such a worker is detached and left to end by itself. It keeps its own shared state, so
// nothing it touches goes away under it; what it posts then is dropped (the front end drops
// posts once the window is gone), and the process's end takes it if it has not ended by then.
class Background {
 public:
  explicit Background(std::chrono::milliseconds stop_bound = BACKGROUND_STOP_BOUND);
  // stop().
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Runs `work` on a thread of its own. An exception that leaves it is logged. Threads of
  // workers that have ended are joined here, so a long-lived owner does not gather them. After
  // stop(), runs nothing.
  template <class Work>
  void start(Work work) {
    // Held through a shared pointer so that a worker may own what cannot be copied (a hold).
    start_function([shared = std::make_shared<Work>(std::move(work))](std::stop_token stop) {
      (*shared)(std::move(stop));
    });
  }

  // Requests every worker's stop and starts nothing from now on; does not wait.
  void request_stop();

  // request_stop(), then waits at most the bound for every worker to end; those that have not
  // are detached (see above) and counted in the log. Returns how many were left. Later calls do
  // nothing and return 0.
  std::size_t stop();

  // Workers started and not yet ended.
  std::size_t running() const;

  struct State;

 private:
  void start_function(std::function<void(std::stop_token)> work);

  std::chrono::milliseconds stop_bound_;
  std::shared_ptr<State> state_;
};

}  // namespace tavorin::appcore
