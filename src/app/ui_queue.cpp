// Posting to the UI thread with a queued invocation on the target object.
#include "app/ui_queue.h"

#include <QMetaObject>
#include <QObject>

namespace tavorin::app {

void UiQueue::bind(QObject* target) {
  {
    std::lock_guard guard(mutex_);
    target_ = target;
  }
  // The target's destructor emits `destroyed` on the UI thread, before Qt drops the events
  // still queued for it; after this no new post can reach it.
  QObject::connect(
      target, &QObject::destroyed, target,
      [weak = weak_from_this(), target] {
        if (auto queue = weak.lock()) {
          std::lock_guard guard(queue->mutex_);
          if (queue->target_ == target) queue->target_ = nullptr;
        }
      },
      Qt::DirectConnection);
}

void UiQueue::post(std::function<void()> fn) {
  std::lock_guard guard(mutex_);
  if (target_ == nullptr) return;
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

bool UiQueue::bound() const {
  std::lock_guard guard(mutex_);
  return target_ != nullptr;
}

}  // namespace tavorin::app
