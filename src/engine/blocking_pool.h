#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <vector>

namespace orvalith {

// The worker threads for blocking platform calls, counting the calls awaited from the main
// thread that have not come back yet. A call under way resumes its coroutine on the main
// executor when it ends, so whoever shuts the main executor down first awaits idle().
class BlockingPool : public boost::asio::thread_pool {
 public:
  using boost::asio::thread_pool::thread_pool;

  // Held by a call for as long as it is under way; made and dropped on the main thread.
  class Call {
   public:
    explicit Call(BlockingPool& pool) : pool_(pool) { ++pool_.callsUnderWay_; }
    ~Call() {
      if (--pool_.callsUnderWay_ > 0) return;
      for (auto* waiter : pool_.idleWaiters_) waiter->cancel();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    BlockingPool& pool_;
  };

  std::size_t callsUnderWay() const { return callsUnderWay_; }

  // Completes once no call is under way (at once when none is). Main thread only.
  boost::asio::awaitable<void> idle() {
    while (callsUnderWay_ > 0) {
      boost::asio::steady_timer wake(co_await boost::asio::this_coro::executor,
                                     boost::asio::steady_timer::time_point::max());
      const Waiter waiter(*this, wake);
      boost::system::error_code cancelled;
      co_await wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
  }

 private:
  // Listed while it waits, also when its coroutine is destroyed instead of woken.
  class Waiter {
   public:
    Waiter(BlockingPool& pool, boost::asio::steady_timer& wake) : pool_(pool), wake_(&wake) {
      pool_.idleWaiters_.push_back(wake_);
    }
    ~Waiter() {
      auto& waiters = pool_.idleWaiters_;
      waiters.erase(std::find(waiters.begin(), waiters.end(), wake_));
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    BlockingPool& pool_;
    boost::asio::steady_timer* wake_;
  };

  std::size_t callsUnderWay_ = 0;
  std::vector<boost::asio::steady_timer*> idleWaiters_;
};

}  // namespace orvalith
