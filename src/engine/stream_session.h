#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/atomic_flag.h"
#include "media/shareable_content.h"
#include "media/video_encoder.h"
#include "media/window_capture.h"

namespace orvalith {

// The orchestrator's record of one registered stream. Main thread only; the flags are shared
// with the stream's capture and encoder threads.
struct StreamSession {
  std::uint8_t streamId = 0;
  std::uint32_t windowId = 0;
  std::shared_ptr<WindowCapture> capture;
  std::shared_ptr<VideoEncoder> encoder;
  CGRect windowFrame;  // when the stream started; input is mapped onto it
  std::uint32_t captureWidth = 0;
  std::uint32_t captureHeight = 0;
  std::uint32_t encoderWidth = 0;  // captureWidth rounded up to a multiple of 16
  std::uint32_t encoderHeight = 0;
  std::int32_t ownerPID = 0;
  std::string windowTitle;
  std::shared_ptr<AtomicFlag> keyframeFlag;
  std::shared_ptr<AtomicFlag> configSent;
};

// Rounds up to the next multiple of 16, as the encoder's macroblocks need.
constexpr std::uint32_t alignTo16(std::uint32_t value) { return (value + 15) & ~std::uint32_t{15}; }

}  // namespace orvalith
