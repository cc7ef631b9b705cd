#include "support/blocking_call.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

namespace orvalith {
namespace {

namespace asio = boost::asio;

// The calling thread runs `home`; the blocking function must run on the pool and the coroutine
// must come back home with its result or its exception.
TEST(BlockingCall, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  asio::io_context home;
  asio::thread_pool pool(1);
  const std::thread::id homeThread = std::this_thread::get_id();
  std::thread::id functionThread;
  std::thread::id resumedThread;
  int result = 0;
  std::string failure;

  const auto answer = [&] {
    functionThread = std::this_thread::get_id();
    return 42;
  };
  const auto fail = []() -> int { throw std::runtime_error("device gone"); };
  asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        result = co_await blockingCall(pool, answer);
        resumedThread = std::this_thread::get_id();
        try {
          co_await blockingCall(pool, fail);
        } catch (const std::runtime_error& error) {
          failure = error.what();
        }
        EXPECT_EQ(std::this_thread::get_id(), homeThread);
      },
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  home.run();

  EXPECT_EQ(result, 42);
  EXPECT_NE(functionThread, homeThread);
  EXPECT_EQ(resumedThread, homeThread);
  EXPECT_EQ(failure, "device gone");
}

}  // namespace
}  // namespace orvalith
