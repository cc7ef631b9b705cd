#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace orvalith {

// The worker threads for blocking platform calls, counting the calls awaited from the main
// thread that have not come back yet. A call under way resumes its coroutine on the main
// executor when it ends, so whoever shuts the main executor down first awaits idle().
class BlockingPool : public boost::asio::thread_pool {
  // What the pool counts; main thread only.
  struct CallState {
    std::size_t callsUnderWay = 0;
    std::vector<boost::asio::steady_timer*> idleWaiters;
  };

 public:
  using boost::asio::thread_pool::thread_pool;

  // Held by a call for as long as it is under way; made and dropped on the main thread. It may
  // outlive the pool (a coroutine frame destroyed with the main executor): the count it releases
  // is shared, not the pool's own.
  class Call {
   public:
    explicit Call(BlockingPool& pool) : state_(pool.state_) { ++state_->callsUnderWay; }
    ~Call() {
      if (--state_->callsUnderWay > 0) return;
      for (auto* waiter : state_->idleWaiters) waiter->cancel();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    std::shared_ptr<CallState> state_;
  };

  std::size_t callsUnderWay() const { return state_->callsUnderWay; }

  // Completes once no call is under way (at once when none is). Main thread only.
  boost::asio::awaitable<void> idle() {
    const auto state = state_;
    while (state->callsUnderWay > 0) {
      boost::asio::steady_timer wake(co_await boost::asio::this_coro::executor,
                                     boost::asio::steady_timer::time_point::max());
      const Waiter waiter(*state, wake);
      boost::system::error_code cancelled;
      co_await wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
  }

 private:
  // Listed while it waits, also when its coroutine is destroyed instead of woken.
  class Waiter {
   public:
    Waiter(CallState& state, boost::asio::steady_timer& wake) : state_(state), wake_(&wake) {
      state_.idleWaiters.push_back(wake_);
    }
    ~Waiter() {
      auto& waiters = state_.idleWaiters;
      waiters.erase(std::find(waiters.begin(), waiters.end(), wake_));
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    CallState& state_;
    boost::asio::steady_timer* wake_;
  };

  std::shared_ptr<CallState> state_ = std::make_shared<CallState>();
};

}  // namespace orvalith
