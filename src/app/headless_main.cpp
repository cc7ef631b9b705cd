/*
 * Runs the headless host on one io_context, installed as the main thread's executor. One coroutine
 * starts AppState and, on request, opens window sharing. A signal_set turns SIGINT or SIGTERM into
 * the same shutDown coroutine, which stops every service and then the context. The exit status is
 * the one set by shutDown.
 */
#include "app/headless_main.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstring>

#include "app/app_state.h"
#include "app/select_host_platform.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

int runHeadless(bool shareWindow) {
  asio::io_context mainContext;
  MainThread::install(mainContext.get_executor());
  logger().info("Orvalith Host 0.1.0 starting (headless)");

  int status = 0;
  {
    AppState state(selectHostPlatform(), std::make_unique<OrvalithSettings>());
    const auto shutDown = [&](int exitStatus) -> asio::awaitable<void> {
      status = exitStatus;
      // stopAll is awaited before stop, so the services finish stopping before run returns.
      co_await state.stopAll();
      mainContext.stop();
    };

    asio::co_spawn(
        mainContext,
        [&]() -> asio::awaitable<void> {
          if (!co_await state.start()) {
            logger().error("Cannot serve windows: {}", state.permissions().captureHint());
            // A failed start exits with status 1, after stopAll on whatever did start.
            co_return co_await shutDown(1);
          }
          if (!state.serverRunning()) co_return co_await shutDown(1);
          // Without sharing, the coroutine ends here and the context keeps serving until a signal
          // arrives.
          if (!shareWindow) co_return;
          if (state.sharesWindows()) {
            co_await state.shareWindow();
          } else {
            logger().info("--share: this desktop needs no sharing; the host sees its windows");
          }
        },
        asio::detached);

    asio::signal_set signals(mainContext, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code error, int signal) {
      // An error means the wait was cancelled rather than a signal received.
      if (error) return;
      logger().info("Received {}; shutting down", sigabbrev_np(signal));
      asio::co_spawn(mainContext, shutDown(0), asio::detached);
    });
    mainContext.run();
  }
  MainThread::uninstall();
  return status;
}

}  // namespace orvalith
