#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "media/encoder_error.h"
#include "platform/h264_encoder.h"
#include "platform/i420_picture.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// One encoded frame as handed to the owner.
struct EncodedVideoFrame {
  // Annex B access unit (4-byte start codes; SPS and PPS in front of a key frame). Valid only
  // during the hook call: copy what you keep.
  std::span<const std::uint8_t> data;
  bool isKeyFrame = false;
  std::uint32_t timestamp = 0;             // 90 kHz clock of the presentation time, wraps at 2^32
  std::chrono::nanoseconds latency{0};     // from `encode` to this delivery
  std::chrono::nanoseconds encodeTime{0};  // of that, inside the platform encoder
  // From the presentation time (seconds of the encoder's clock) to this delivery; zero when that
  // time is not on that clock.
  std::chrono::nanoseconds pathLatency{0};
  // Over the session so far: frames handed to `encode`, and those dropped unencoded.
  std::uint64_t framesOffered = 0;
  std::uint64_t framesDropped = 0;
  int frameRate = 0;  // the rate the encoder asks its source for now
};

// Turns one stream's BGRA frames into low-latency H.264 through an H264Encoder. `encode` converts
// the frame to Y'CbCr on the caller's thread, so that conversion overlaps the previous encode,
// and leaves it in a single slot for the encoder's own output thread: a frame still waiting when
// the next arrives is replaced by it (and a key frame asked for carries over), so nothing is
// ever encoded late. When frames keep being replaced, a FrameRateGovernor lowers the rate the
// encoder asks its source for (`onFrameRateChanged`), and raises it again once there is room; the
// platform encoder keeps its bit rate per second at any rate, and key frames still come at least
// every two seconds while the rate is lowered. The platform encoder also hears whether frames
// come steadily (keep their sizes even) or now and then (let a key frame be sharp).
//
// `setup`, `teardown` and `encode` may be called from different threads. The hooks run on the
// output thread, one call at a time, and must not call `setup`. `onEncodedFrame` may drop the
// last reference to the encoder: the session then delivers its waiting frame and ends on its
// own. Otherwise, once `teardown` returns, no hook call is running or will follow.
class VideoEncoder {
 public:
  using EncodedFrameHook = std::function<void(const EncodedVideoFrame&)>;
  using FrameRateHook = std::function<void(int fps)>;
  using EncoderFactory = std::function<std::unique_ptr<H264Encoder>()>;  // a fresh one per setup
  // The clock that times key frames, rate reviews and latencies; called from any of the
  // encoder's threads.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Past this many pixels per second the two-core machine cannot encode in real time.
  static constexpr double kRealTimePixelRate = 2560.0 * 1440.0 * 72.0;

  // `factory` makes a fresh platform encoder for every `setup`.
  VideoEncoder(std::uint8_t streamId, EncoderFactory factory,
               Clock clock = std::chrono::steady_clock::now);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  std::uint8_t streamId() const { return streamId_; }
  int width() const;
  int height() const;

  // May be set or replaced at any time; frames delivered after the call see the new hook.
  void setOnEncodedFrame(EncodedFrameHook hook);
  // The rate the source should deliver at changed. Like `setOnEncodedFrame`, at any time.
  void setOnFrameRateChanged(FrameRateHook hook);

  // Replaces any session with a new one. Throws EncoderError::createSessionFailed.
  void setup(int width, int height, int fps, std::uint32_t bitrateKbps,
             H264ColorRange colorRange = H264ColorRange::limited);

  // The link to the client carries only `bitsPerSecond` (0: no limit): the stream keeps within
  // it, never above its own bit rate, from the next encoded frame on. Any thread; a later session
  // starts with it too.
  void limitBitrate(std::uint64_t bitsPerSecond);

  // Converts one frame and hands it over; without a session, or for an empty frame, it does
  // nothing. A frame smaller than the session's size is padded by repeating its last column and
  // row, a larger one cropped.
  void encode(const PixelBuffer& frame, double presentationTime, bool forceKeyframe);

  // Encodes and delivers the frame still waiting, then ends the session and forgets the
  // parameter sets.
  void teardown();

  // The latest parameter sets (no start code); none before the first key frame of a session.
  std::optional<std::vector<std::uint8_t>> spsData() const;
  std::optional<std::vector<std::uint8_t>> ppsData() const;

  // Frames replaced while waiting because encoding fell behind, over the encoder's life.
  std::uint64_t droppedFrames() const;

  // The presentation time on a 90 kHz clock, truncated, low 32 bits.
  static std::uint32_t timestampFor(double presentationTime);

 private:
  struct Session;
  struct Hooks {
    EncodedFrameHook encodedFrame;
    FrameRateHook frameRateChanged;
  };

  std::shared_ptr<Session> currentSession() const;
  // Applies `change` to a copy of the hooks and gives it to this encoder and its session.
  void changeHooks(const std::function<void(Hooks&)>& change);

  const std::uint8_t streamId_;
  const EncoderFactory factory_;
  const Clock clock_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<Session> session_;
  std::shared_ptr<const Hooks> hooks_ = std::make_shared<const Hooks>();
  int width_ = 0;
  int height_ = 0;
  std::uint64_t droppedBefore_ = 0;  // by sessions already ended
  std::uint64_t linkLimit_ = 0;      // bit/s; 0 for none
};

}  // namespace orvalith
