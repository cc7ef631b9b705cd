#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/frame_report.h"
#include "media/video_encoder.h"
#include "signaling/messages.h"

namespace orvalith {

// What one encoder session's frames become for the client: a stream_config once, at the first key
// frame (it carries that frame's parameter sets), then one video packet per frame, numbered from
// 0. Frames before the stream_config are not sent: the client could not decode them.
//
// One per encoder session. `send` runs on the encoder's output thread, one frame at a time; the
// outputs are called there too.
class VideoFrameSender {
 public:
  // The first encoder of a stream and one restarted at a new size log differently.
  enum class Role { initial, afterResize };

  struct Stream {
    std::uint8_t streamId = 0;
    std::uint32_t windowId = 0;
    std::uint32_t width = 0;  // the encoded size
    std::uint32_t height = 0;
    std::uint32_t targetBitrate = 0;  // kbit/s
    std::uint32_t targetFps = 0;
    Role role = Role::initial;
  };

  struct Outputs {
    std::function<void(const StreamConfigMessage&)> sendConfig;
    std::function<void(std::vector<std::uint8_t> packet)> sendPacket;
    // Every encoded frame, for the statistics.
    std::function<void(const FrameReport&)> recordFrame;
  };

  // `encoder` is the session's encoder, asked for the parameter sets; held weakly because the
  // encoder holds this sender.
  VideoFrameSender(Stream stream, std::weak_ptr<const VideoEncoder> encoder, Outputs outputs);
  VideoFrameSender(const VideoFrameSender&) = delete;
  VideoFrameSender& operator=(const VideoFrameSender&) = delete;

  void send(const EncodedVideoFrame& frame);

 private:
  // False while the encoder has no parameter sets yet.
  bool sendConfig();
  void logFrame(const EncodedVideoFrame& frame) const;

  const Stream stream_;
  const std::weak_ptr<const VideoEncoder> encoder_;
  const Outputs outputs_;
  std::int64_t encodedFrames_ = 0;
  std::uint16_t sequence_ = 0;
  bool configSent_ = false;
  std::uint64_t framesOffered_ = 0;  // the encoder's counters at the previous frame
  std::uint64_t framesDropped_ = 0;
};

}  // namespace orvalith
