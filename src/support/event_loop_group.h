#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace orvalith {

namespace asio = boost::asio;

// The networking threads shared by every server: one io_context run by `threadCount` threads.
// Each connection serialises its own handlers on a strand made from `executor()`.
class EventLoopGroup {
 public:
  // 0 threads means one per processor core.
  explicit EventLoopGroup(unsigned threadCount = 0);
  ~EventLoopGroup();
  EventLoopGroup(const EventLoopGroup&) = delete;
  EventLoopGroup& operator=(const EventLoopGroup&) = delete;

  using Executor = asio::io_context::executor_type;
  Executor executor() { return context_.get_executor(); }
  std::size_t threadCount() const { return threads_.size(); }

  // Stops every loop and joins the threads; pending handlers are dropped, sockets closed with
  // their owners. Idempotent; must not be called from a loop thread.
  void shutdownGracefully();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalith
