// Posting closures from any thread to the UI thread, through one window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tavorin::app {

// Runs posted closures on the UI thread one at a time, in posting order, at the next turns of
// the event loop. Bound to one target object: once the target is destroyed, posts are dropped,
// so a worker that finishes after its window closed touches nothing. Shared by pointer so that
// workers may keep it past the life of the object that made it.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  // Binds the queue to `target` (a widget living on the UI thread) until it is destroyed. The
  // queue must be owned by a std::shared_ptr.
  void bind(QObject* target);
  // Callable from any thread; never blocks on the UI thread.
  void post(std::function<void()> fn);
  // Whether the target still lives.
  bool bound() const;

 private:
  mutable std::mutex mutex_;
  QObject* target_ = nullptr;
};

}  // namespace tavorin::app
