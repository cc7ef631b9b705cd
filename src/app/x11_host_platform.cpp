#include "app/x11_host_platform.h"

#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_accessibility_probe.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xtest_event_poster.h"
#include "platform/x264/x264_encoder.h"

namespace orvalith {

HostPlatform x11HostPlatform() {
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

}  // namespace orvalith
