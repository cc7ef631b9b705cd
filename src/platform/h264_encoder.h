#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/i420_picture.h"

namespace orvalith {

// The quantisation range of the Y'CbCr pictures the encoder is given and that the stream's VUI
// declares, with BT.709 primaries, transfer and matrix.
enum class H264ColorRange { limited, full };

// What one encoding session is asked for; sizes in pixels.
struct H264EncoderSettings {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::uint64_t bitrate = 0;  // bit/s, the average
  // The video buffer verifier: the stream runs above `vbvMaxRate` (bit/s) only by as much as
  // `vbvBufferSize` (bits) holds.
  std::uint64_t vbvMaxRate = 0;
  std::uint64_t vbvBufferSize = 0;
  // No more than `keyFrameInterval` seconds, nor `keyFrameIntervalFrames` frames, between two
  // key frames.
  double keyFrameInterval = 0;
  int keyFrameIntervalFrames = 0;
  H264ColorRange colorRange = H264ColorRange::limited;
};

// A request the platform's H.264 encoder could not carry out, with the reason in words.
class H264EncoderError : public std::runtime_error {
 public:
  enum class Kind {
    invalidSettings,    // nothing can be encoded as asked (size, rate, preset, profile)
    openFailed,         // the settings were fine, yet no session opened
    notOpen,            // no session to do it in
    wrongPictureSize,   // a picture not of the session's size
    reconfigureFailed,  // the session keeps its previous rates
    encodeFailed,       // the picture is lost
  };

  H264EncoderError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string description() const { return what(); }

 private:
  Kind kind_;
};

// One encoded access unit. `payload` is a run of NAL units, each preceded by its 4-byte
// big-endian length; it stays valid until the next call into the encoder.
struct H264EncodedPicture {
  std::span<const std::uint8_t> payload;
  bool isKeyFrame = false;
  std::int64_t frameIndex = 0;  // the index the frame was submitted with
};

// The SPS and PPS of the open session, without start codes or length fields. Either is missing
// when the platform could not produce it.
struct H264ParameterSets {
  std::optional<std::vector<std::uint8_t>> sps;
  std::optional<std::vector<std::uint8_t>> pps;
};

// The platform's H.264 encoder: Main profile, CABAC, no frame reordering, low latency. Not
// thread-safe; one thread drives an instance. Every operation that can fail throws
// H264EncoderError.
class H264Encoder {
 public:
  virtual ~H264Encoder() = default;

  // The backend's name for the log, e.g. "x264".
  virtual std::string_view name() const = 0;

  // Opens a session, closing any previous one; on failure none is open.
  virtual void open(const H264EncoderSettings& settings) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // Encodes `picture` (the session's size) as picture `frameIndex`: an access unit, or none when
  // the encoder keeps the picture back for now.
  virtual std::optional<H264EncodedPicture> encode(const I420Picture& picture,
                                                   std::int64_t frameIndex, bool forceKeyFrame) = 0;

  // The source now delivers about `fps` frames a second, `steady`ly (a frame every interval, as
  // in a video) or only now and then (a window at rest that changes in places). Keep the bit
  // rate and the VBV's maximum rate per second as they were set; while frames come steadily,
  // keep their sizes even too. A session opens as at its own rate, not steady.
  virtual void adaptToSource(int fps, bool steady) = 0;

  // The link to the client carries only `bitsPerSecond` (0: no such limit): from the next
  // picture on, keep the stream and every single picture, key frames too, within what the link
  // carries, never above the session's own rates. Applies at any source rate.
  virtual void limitBitrate(std::uint64_t bitsPerSecond) = 0;

  // Pictures still inside the encoder, one per call; none when none is left.
  virtual std::optional<H264EncodedPicture> flush() = 0;

  virtual H264ParameterSets parameterSets() = 0;
};

}  // namespace orvalith
