/*
 * Starts threads that all run the one io_context, which a work guard keeps from returning while
 * idle. It stops them by dropping that guard, stopping the context and joining.
 */
#include "support/event_loop_group.h"

#include "support/thread_name.h"

namespace orvalith {

EventLoopGroup::EventLoopGroup(unsigned threadCount) : work_(context_.get_executor()) {
  // hardware_concurrency() may report 0, so at least one thread is started.
  if (threadCount == 0) threadCount = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(threadCount);
  for (unsigned i = 0; i < threadCount; ++i)
    threads_.emplace_back([this] {
      nameThisThread("orv-network");
      context_.run();
    });
}

EventLoopGroup::~EventLoopGroup() { shutdownGracefully(); }

void EventLoopGroup::shutdownGracefully() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace orvalith
