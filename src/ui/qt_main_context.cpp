#include "ui/qt_main_context.h"

#include <QCoreApplication>
#include <QObject>
#include <mutex>

namespace orvalith {

// The QObject whose thread runs the tasks. Other threads reach it only under the mutex, so none
// posts to it while it is being deleted.
class QtMainContext::Queue {
 public:
  Queue() : target_(std::make_unique<QObject>()) {}

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    QMetaObject::invokeMethod(target_.get(), std::move(task), Qt::QueuedConnection);
  }

  // Tasks still queued are dropped with the object.
  void close() {
    std::unique_ptr<QObject> target;
    {
      std::lock_guard lock(mutex_);
      target = std::move(target_);
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<QObject> target_;
};

QtMainContext::QtMainContext() : queue_(std::make_shared<Queue>()) {}

QtMainContext::~QtMainContext() {
  // Services (timer and signal reactors) go first: their pending handlers are destroyed, not run.
  shutdown();
  destroy();
  queue_->close();
}

QtMainContext::executor_type QtMainContext::get_executor() noexcept {
  return executor_type(*this, queue_);
}

void QtMainContext::executor_type::post(std::function<void()> task) const {
  queue_->post(std::move(task));
}

}  // namespace orvalith
