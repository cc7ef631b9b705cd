/*
 * Checks that BlockingPool::idle completes only after every blockingCall under way has resumed on
 * its home context, a failing call included. It also checks that idle completes at once when no
 * call is under way.
 */
#include "support/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/blocking_call.h"

namespace orvalith {
namespace {

namespace asio = boost::asio;

// Shutting down awaits idle(): it must wait until every call under way, a failing one too, has
// come back home, and must not wait when nothing is under way.
TEST(BlockingPool, IdleWaitsUntilEveryCallUnderWayIsBackHome) {
  asio::io_context home;
  BlockingPool pool(2);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // Both functions block on one shared future, so both pool threads stay busy until release.
  const auto slow = [released] {
    released.wait();
    return 1;
  };
  const auto failing = [released]() -> int {
    released.wait();
    throw std::runtime_error("device gone");
  };
  std::vector<std::string> finished;
  asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        co_await blockingCall(pool, slow);
        finished.push_back("slow");
      },
      asio::detached);
  asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        try {
          co_await blockingCall(pool, failing);
        } catch (const std::runtime_error&) {
          finished.push_back("failing");
        }
      },
      asio::detached);
  asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        co_await pool.idle();
        finished.push_back("idle");
      },
      asio::detached);

  // poll runs the three coroutines up to their waits without blocking: both calls count as under
  // way, and nothing has finished yet.
  home.poll();
  EXPECT_EQ(pool.callsUnderWay(), 2u);
  EXPECT_TRUE(finished.empty());
  release.set_value();
  home.run();
  ASSERT_EQ(finished.size(), 3u);
  // idle resumes only after both calls are back, the failing one included.
  EXPECT_EQ(finished.back(), "idle");
  EXPECT_EQ(pool.callsUnderWay(), 0u);

  bool idleAtOnce = false;
  asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        co_await pool.idle();
        idleAtOnce = true;
      },
      asio::detached);
  // run() left the context stopped, so it must be restarted before polling again.
  home.restart();
  home.poll();
  EXPECT_TRUE(idleAtOnce);
}

}  // namespace
}  // namespace orvalith
