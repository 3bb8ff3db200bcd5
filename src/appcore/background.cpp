// The background owner: workers on jthreads, joined as they end, stopped within a bound.
#include "appcore/background.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/pause.h"

namespace tavorin::appcore {

struct Background::State {
  mutable std::mutex lock;
  std::condition_variable ended;
  std::map<std::uint64_t, std::jthread> threads;  // by the worker's number
  std::vector<std::uint64_t> finished;            // ended workers whose threads are not joined
  std::uint64_t next_number = 0;
  std::size_t unfinished = 0;
  bool stop_requested = false;
  bool stopped = false;

  // Joins the threads of the workers that have ended: each is at its last statement, so the
  // join does not wait. A worker's own thread is let go instead: what its work held may be the
  // last hold on an owner, whose end then runs on that very thread. Under `lock`.
  void join_finished() {
    for (std::uint64_t number : finished) {
      auto it = threads.find(number);
      if (it == threads.end()) continue;
      if (it->second.get_id() == std::this_thread::get_id()) {
        it->second.detach();
      } else {
        it->second.join();
      }
      threads.erase(it);
    }
    finished.clear();
  }
};

Background::Background(std::chrono::milliseconds stop_bound)
    : stop_bound_(stop_bound), state_(std::make_shared<State>()) {}

Background::~Background() {
  stop();
}

void Background::start_function(std::function<void(std::stop_token)> work) {
  std::lock_guard guard(state_->lock);
  if (state_->stop_requested) return;
  state_->join_finished();
  ++state_->unfinished;
  const std::uint64_t number = state_->next_number++;
  // The worker names only the state it shares with the owner, never the owner itself.
  std::jthread thread([state = state_, number, work = std::move(work)](std::stop_token stop) {
    {
      core::PauseStopScope pauses(stop);
      try {
        work(stop);
      } catch (const std::exception& e) {
        core::log::error(std::string("Background work failed: ") + e.what());
      }
    }
    std::lock_guard done(state->lock);
    --state->unfinished;
    state->finished.push_back(number);
    state->ended.notify_all();
  });
  state_->threads.emplace(number, std::move(thread));
}

void Background::request_stop() {
  std::lock_guard guard(state_->lock);
  state_->stop_requested = true;
  for (auto& [number, thread] : state_->threads) thread.request_stop();
}

std::size_t Background::stop() {
  request_stop();
  std::unique_lock guard(state_->lock);
  if (state_->stopped) return 0;
  state_->stopped = true;
  state_->ended.wait_for(guard, stop_bound_, [&] { return state_->unfinished == 0; });
  state_->join_finished();
  const std::size_t left = state_->threads.size();
  for (auto& [number, thread] : state_->threads) thread.detach();
  state_->threads.clear();
  guard.unlock();
  if (left > 0) {
    core::log::warning("Background: " + std::to_string(left) +
                       " worker(s) still busy at the end, left to finish on their own");
  }
  return left;
}

std::size_t Background::running() const {
  std::lock_guard guard(state_->lock);
  return state_->unfinished;
}

}  // namespace tavorin::appcore
