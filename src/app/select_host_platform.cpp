#include "app/select_host_platform.h"

#include <cstdlib>

#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_accessibility_probe.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xtest_event_poster.h"
#include "platform/x264/x264_encoder.h"
#include "support/logger.h"

namespace orvalith {

namespace {

void selectDesktop(HostPlatform& platform) {
  const std::string display = x11::X11Connection::resolvedName({});
  if (x11::X11Connection::open({})) {
    logger().info("Platform: X11 display {} for window listing, capture and input", display);
  } else {
    // The backends stay: they report what is missing, and the permission checks say so.
    logger().warning(
        "Platform: X11 display \"{}\" does not answer; windows cannot be listed, "
        "captured or driven",
        display);
  }
  platform.captureService = X11ScreenCaptureService::create();
  platform.accessibilityProbe = [probe = std::make_shared<x11::InputInjectionProbe>()](bool) {
    return (*probe)();
  };
  platform.eventPoster = x11::XTestEventPoster::create();
  platform.windowController = x11::X11WindowController::create();
}

void selectEncoder(HostPlatform& platform) {
  // No hardware encoder backend yet: x264 is the one H.264 encoder there is.
  platform.encoderFactory = [] { return std::make_unique<X264Encoder>(); };
  platform.encoderType = "x264";
  logger().info("Platform: x264 for H.264 encoding");
}

void selectAudio(HostPlatform& platform) {
  // PipeWire desktops serve the same API, so this also covers them.
  platform.audioSource = std::make_shared<PulseAudioSource>();
  const char* server = std::getenv("PULSE_SERVER");
  logger().info("Platform: PulseAudio for system audio (server: {})",
                server && *server ? server : "the session's default");
}

}  // namespace

HostPlatform selectHostPlatform() {
  HostPlatform platform;
  selectDesktop(platform);
  selectEncoder(platform);
  selectAudio(platform);
  return platform;
}

}  // namespace orvalith
