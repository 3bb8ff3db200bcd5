// Running a blocking call that may never return (a secret store behind a prompter, a bus that
// does not answer) with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tavorin::core {

// Runs `work` on a thread of its own and waits at most `deadline` for it. Past the deadline the
// thread is left to finish on its own and Error(what + " did not answer within N ms") is thrown;
// an exception from `work` reaches the caller.
template <class Error, class T>
T within_deadline(std::chrono::milliseconds deadline, const std::string& what,
                  std::function<T()> work) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  std::future<T> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(deadline) != std::future_status::ready)
    throw Error(what + " did not answer within " + std::to_string(deadline.count()) + " ms");
  return result.get();
}

}  // namespace tavorin::core
