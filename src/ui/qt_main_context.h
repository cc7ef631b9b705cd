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

// Satisfies Asio's executor concept, so it converts to asio::any_io_executor. It never runs a
// function inline, not even when dispatched from the Qt thread: a widget that starts a task gets
// control back before the task runs, as the views expect.
class QtMainContext::executor_type {
 public:
  executor_type(QtMainContext& context, std::shared_ptr<Queue> queue) noexcept
      : context_(&context), queue_(std::move(queue)) {}

  QtMainContext& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <typename Function>
  void execute(Function&& function) const {
    // Asio's handlers are move-only; the queue takes copyable tasks.
    auto task = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
    post([task] { std::move (*task)(); });
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.context_ == b.context_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return !(a == b);
  }

 private:
  void post(std::function<void()> task) const;

  QtMainContext* context_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace orvalith
