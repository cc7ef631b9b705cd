#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvalith {

namespace asio = boost::asio;

// The main executor of the GUI: an Asio execution context whose executor queues work onto Qt's
// event loop, so coroutines spawned on MainThread::executor() run between widget events. Timers
// and signal sets bound to it get their own reactor thread from Asio and complete here.
//
// Construct on the thread that runs QCoreApplication, after the application object; it must
// outlive every executor copied from it. Work posted after destruction is dropped.
class QtMainContext : public asio::execution_context {
 public:
  class executor_type;

  QtMainContext();
  ~QtMainContext();
  QtMainContext(const QtMainContext&) = delete;
  QtMainContext& operator=(const QtMainContext&) = delete;

  executor_type get_executor() noexcept;

 private:
  class Queue;
  std::shared_ptr<Queue> queue_;
};

// Satisfies Asio's executor concept, so it converts to asio::any_io_executor. Blocking "possibly"
// (as dispatch asks for) runs the function inline when already on the Qt thread.
class QtMainContext::executor_type {
 public:
  executor_type(QtMainContext& context, std::shared_ptr<Queue> queue, bool neverBlock) noexcept
      : context_(&context), queue_(std::move(queue)), neverBlock_(neverBlock) {}

  QtMainContext& query(asio::execution::context_t) const noexcept { return *context_; }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return neverBlock_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                       : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept {
    return {*context_, queue_, true};
  }
  executor_type require(asio::execution::blocking_t::possibly_t) const noexcept {
    return {*context_, queue_, false};
  }

  template <typename Function>
  void execute(Function&& function) const {
    if (!neverBlock_ && runningInThisThread()) {
      std::decay_t<Function> local(std::forward<Function>(function));
      std::move(local)();
      return;
    }
    // Asio's handlers are move-only; the queue takes copyable tasks.
    auto task = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
    post([task] { std::move (*task)(); });
  }

  bool runningInThisThread() const noexcept;

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.context_ == b.context_ && a.neverBlock_ == b.neverBlock_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return !(a == b);
  }

 private:
  void post(std::function<void()> task) const;

  QtMainContext* context_;
  std::shared_ptr<Queue> queue_;
  bool neverBlock_;
};

}  // namespace orvalith
