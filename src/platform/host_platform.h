#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_source.h"
#include "platform/event_poster.h"
#include "platform/h264_encoder.h"
#include "platform/screen_capture_service.h"
#include "platform/window_controller.h"
#include "platform/window_sharing.h"

namespace orvalith {

// None when input can be injected on this desktop, else why not, in words for the user.
using InputInjectionCheck = std::function<std::optional<std::string>()>;

// Makes a fresh platform encoder for every encoder session.
using H264EncoderFactory = std::function<std::unique_ptr<H264Encoder>()>;

// The platform services the host runs on, as one backend choice made at start-up.
struct HostPlatform {
  std::shared_ptr<ScreenCaptureService> captureService;
  H264EncoderFactory encoderFactory;
  InputInjectionCheck inputInjectionMissing;
  std::shared_ptr<EventPoster> eventPoster;            // null: input is not injected
  std::shared_ptr<WindowController> windowController;  // null: windows are not focused or resized
  std::shared_ptr<AudioSource> audioSource;            // null: no system audio
  // null: the host sees the desktop's windows by itself; else only those the user shares.
  std::shared_ptr<WindowSharing> windowSharing;
  std::string encoderType;  // the encoder actually used, for the UI ("x264")
};

}  // namespace orvalith
