/*
 * Runs the desktop host. It creates the QApplication and a Qt-backed Asio context, then installs
 * that context's executor as the main thread. It builds AppState and OrvalithHostApp and starts
 * the host. SIGINT and SIGTERM both lead to host.quit(). After the event loop ends it stops the
 * servers and waits up to ten seconds for them. The nested scopes destroy the host and state
 * before MainThread::uninstall and the context are torn down.
 */
#include "ui/gui_main.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstring>

#include "app/app_state.h"
#include "app/select_host_platform.h"
#include "support/logger.h"
#include "support/main_thread.h"
#include "ui/application_setup.h"
#include "ui/orvalith_host_app.h"
#include "ui/qt_main_context.h"

namespace orvalith {

namespace {

// How long the end of the process waits for the servers to stop before leaving anyway.
constexpr int kStopTimeoutMs = 10000;

void waitForStop(OrvalithHostApp& host) {
  // Returns at once when stopping already finished. Otherwise a nested event loop runs until
  // stopped arrives or the 10000 ms timer fires, whichever comes first.
  if (host.stopFinished()) return;
  QEventLoop loop;
  QObject::connect(&host, &OrvalithHostApp::stopped, &loop, &QEventLoop::quit);
  QTimer::singleShot(kStopTimeoutMs, &loop, [&loop] {
    logger().warning("Servers did not stop within {} ms; exiting anyway", kStopTimeoutMs);
    loop.quit();
  });
  loop.exec();
}

}  // namespace

int runGui(char* programName) {
  // QApplication keeps references to argc and argv, so these locals must outlive it; the only
  // argument passed is the program name.
  int argc = 1;
  char* argv[] = {programName, nullptr};
  QApplication application(argc, argv);
  configureApplication();

  int status = 0;
  {
    QtMainContext mainContext;
    MainThread::install(mainContext.get_executor());
    logger().info("Orvalith Host 0.1.0 starting");
    {
      AppState state(selectHostPlatform(), std::make_unique<OrvalithSettings>());
      OrvalithHostApp host(state);

      asio::signal_set stopSignals(mainContext, SIGINT, SIGTERM);
      stopSignals.async_wait([&host](boost::system::error_code error, int signal) {
        // An error, such as cancellation by stopSignals.cancel(), is ignored so that shutdown does
        // not call quit() a second time.
        if (error) return;
        logger().info("Received {}; shutting down", sigabbrev_np(signal));
        host.quit();
      });

      host.start();
      status = QApplication::exec();
      // Closing the last window ends the loop without Quit: stop the servers here as well.
      host.stop();
      waitForStop(host);
      // The pending signal wait is cancelled before stopSignals and the host it captures go out of
      // scope.
      stopSignals.cancel();
    }
    // Runs after the inner scope, so the host and state are already destroyed when the main-thread
    // executor is removed.
    MainThread::uninstall();
  }
  return status;
}

}  // namespace orvalith
