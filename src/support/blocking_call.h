#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>

#include "support/blocking_pool.h"

namespace orvalith {

// Runs `function` (a blocking platform call) on `pool` and resumes the awaiting coroutine on its
// own executor with the result; an exception thrown by `function` is rethrown there.
//
// `function` is taken by reference and must be a named object that outlives the await: GCC 12
// destroys temporaries of a co_await expression twice, which for a lambda holding a shared_ptr
// releases a reference it never took.
template <typename Function>
boost::asio::awaitable<std::invoke_result_t<const Function&>> blockingCall(
    boost::asio::thread_pool& pool, const Function& function) {
  using Result = std::invoke_result_t<const Function&>;
  const auto home = co_await boost::asio::this_coro::executor;
  // Bound to the pool, the coroutine itself resumes there; a plain post(pool, use_awaitable)
  // would only hop through the pool and resume on `home`, running `function` there.
  co_await boost::asio::post(boost::asio::bind_executor(pool, boost::asio::use_awaitable));
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    try {
      function();
    } catch (...) {
      failure = std::current_exception();
    }
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(function());
    } catch (...) {
      failure = std::current_exception();
    }
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

template <typename Function>
void blockingCall(boost::asio::thread_pool& pool, const Function&& function) = delete;

// The same on a BlockingPool, counted as under way until the awaiting coroutine is back home.
template <typename Function>
boost::asio::awaitable<std::invoke_result_t<const Function&>> blockingCall(
    BlockingPool& pool, const Function& function) {
  const BlockingPool::Call call(pool);
  boost::asio::thread_pool& workers = pool;
  co_return co_await blockingCall(workers, function);
}

template <typename Function>
void blockingCall(BlockingPool& pool, const Function&& function) = delete;

}  // namespace orvalith
