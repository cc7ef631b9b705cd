#include "app/headless_main.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstring>

#include "app/app_state.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_accessibility_probe.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xtest_event_poster.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x264/x264_encoder.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

HostPlatform x11Platform() {
  HostPlatform platform;
  platform.captureService = X11ScreenCaptureService::create();
  platform.encoderFactory = [] { return std::make_unique<X264Encoder>(); };
  platform.accessibilityProbe = [](bool) { return x11::probeInputInjection(); };
  platform.encoderType = "x264";
  platform.eventPoster = x11::XTestEventPoster::create();
  platform.windowController = x11::X11WindowController::create();
  platform.audioSource = std::make_shared<PulseAudioSource>();
  return platform;
}

}  // namespace

int runHeadless() {
  asio::io_context mainContext;
  MainThread::install(mainContext.get_executor());
  logger().info("Orvalith Host 0.1.0 starting (headless)");

  int status = 0;
  {
    AppState state(x11Platform(), std::make_unique<OrvalithSettings>());
    const auto shutDown = [&](int exitStatus) -> asio::awaitable<void> {
      status = exitStatus;
      co_await state.stopAll();
      mainContext.stop();
    };

    // The start-up a main window would run: permissions, window list, servers once.
    asio::co_spawn(
        mainContext,
        [&]() -> asio::awaitable<void> {
          co_await state.permissions().checkScreenRecordingAsync();
          state.permissions().checkAccessibility();
          if (!state.permissions().screenRecordingGranted()) {
            logger().error("Cannot serve windows: {}", state.permissions().screenRecordingHint());
            co_return co_await shutDown(1);
          }
          state.refreshWindowList();
          co_await state.autoStartServer();
          if (!state.serverRunning()) co_await shutDown(1);
        },
        asio::detached);

    asio::signal_set signals(mainContext, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code error, int signal) {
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
