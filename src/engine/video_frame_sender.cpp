/*
 * Turns each encoded frame of one stream into what goes out: a report with per-frame counts, the
 * stream configuration (the encoder's SPS and PPS in base64) once, then a video packet with a
 * running sequence number. The configuration is tried only on a key frame, and no packet goes out
 * before it succeeds, so the receiver gets configuration and a key frame first. Logging is dense
 * for a stream's first frames and sparse afterwards, with different texts for the initial and
 * after-resize roles.
 */
#include "engine/video_frame_sender.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "engine/icon_encoder.h"
#include "support/logger.h"
#include "transport/packet_formats.h"

namespace orvalith {

namespace {

// Lowercase two-digit hex separated by spaces: {0x00, 0x1f, 0xa0} gives "00 1f a0", and no bytes
// give an empty string.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace

VideoFrameSender::VideoFrameSender(Stream stream, std::weak_ptr<const VideoEncoder> encoder,
                                   Outputs outputs)
    : stream_(stream), encoder_(std::move(encoder)), outputs_(std::move(outputs)) {}

void VideoFrameSender::send(const EncodedVideoFrame& frame) {
  ++encodedFrames_;
  logFrame(frame);
  if (outputs_.recordFrame) {
    FrameReport report;
    report.bytes = frame.data.size();
    report.encoderLatencyMs = std::chrono::duration<double, std::milli>(frame.latency).count();
    report.pathLatencyMs = std::chrono::duration<double, std::milli>(frame.pathLatency).count();
    // A new encoder session counts from zero again.
    if (frame.framesOffered < framesOffered_) framesOffered_ = framesDropped_ = 0;
    // The encoder's counts are cumulative and the report carries the change since the last frame.
    // If the last frame had 120 offered and 3 dropped, and this one has 125 and 4, the report gets
    // 5 and 1.
    report.framesCaptured = frame.framesOffered - framesOffered_;
    report.framesDropped = frame.framesDropped - framesDropped_;
    report.frameRate = frame.frameRate;
    report.targetFrameRate = static_cast<int>(stream_.targetFps);
    outputs_.recordFrame(report);
  }
  framesOffered_ = frame.framesOffered;
  framesDropped_ = frame.framesDropped;
  // Frames before a successful configuration are dropped by the next line, key frames included;
  // the key frame whose configuration succeeds is itself sent.
  if (frame.isKeyFrame && !configSent_) configSent_ = sendConfig();
  if (!configSent_) return;

  const std::size_t size = frame.data.size();
  if (stream_.role == Role::initial && (frame.isKeyFrame || encodedFrames_ <= 5)) {
    logger().info("TX video: frame#{} keyframe={} size={} first_bytes=[{}]", encodedFrames_,
                  frame.isKeyFrame, size,
                  hexBytes(frame.data.first(std::min<std::size_t>(size, 32))));
  }
  if (outputs_.sendPacket) {
    outputs_.sendPacket(buildVideoPacket(stream_.streamId, sequence_++, frame.timestamp,
                                         frame.isKeyFrame, frame.data));
  }
}

bool VideoFrameSender::sendConfig() {
  // A gone encoder or missing SPS or PPS returns false, so the next key frame tries again.
  const auto encoder = encoder_.lock();
  const auto sps = encoder ? encoder->spsData() : std::nullopt;
  const auto pps = encoder ? encoder->ppsData() : std::nullopt;
  if (!sps || !pps) return false;
  if (stream_.role == Role::initial) {
    logger().info("SPS ({} bytes): {}", sps->size(), hexBytes(*sps));
    logger().info("PPS ({} bytes): {}", pps->size(), hexBytes(*pps));
    logger().info("Sending stream_config: streamId={}, windowId={}, {}x{}", stream_.streamId,
                  stream_.windowId, stream_.width, stream_.height);
  } else {
    logger().info("Sending post-resize stream_config: {}x{}", stream_.width, stream_.height);
  }
  // Returns true even without a sendConfig output, so frames still reach sendPacket.
  if (outputs_.sendConfig) {
    StreamConfigMessage config;
    config.windowId = stream_.windowId;
    config.streamId = stream_.streamId;
    config.width = stream_.width;
    config.height = stream_.height;
    config.sps = IconEncoder::base64(*sps);
    config.pps = IconEncoder::base64(*pps);
    config.targetBitrate = stream_.targetBitrate;
    config.targetFps = stream_.targetFps;
    outputs_.sendConfig(config);
  }
  return true;
}

void VideoFrameSender::logFrame(const EncodedVideoFrame& frame) const {
  const std::int64_t n = encodedFrames_;
  const std::size_t size = frame.data.size();
  // encodedFrames_ is incremented before this call, so initial logs frames 1–10, 100, 200 and so
  // on, and afterResize logs frames 1–5, 100, 200 and so on.
  if (stream_.role == Role::initial && (n <= 10 || n % 100 == 0)) {
    logger().info("Encoded frame #{}: {} bytes, keyframe={}", n, size, frame.isKeyFrame);
  } else if (stream_.role == Role::afterResize && (n <= 5 || n % 100 == 0)) {
    logger().info("Resize encoder frame #{}: {} bytes, keyframe={}", n, size, frame.isKeyFrame);
  }
}

}  // namespace orvalith
