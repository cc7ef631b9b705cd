#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/i420_picture.h"

namespace orvalith {

// The quantisation range of the Y'CbCr pictures the encoder is given and that the stream's VUI
// declares, with BT.709 primaries, transfer and matrix.
enum class H264ColorRange { limited, full };

// What one encoding session is asked for. Rates are per second; sizes in pixels.
struct H264EncoderSettings {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::uint64_t averageBitRate = 0;    // bit/s
  std::uint64_t maxDataRateBytes = 0;  // bytes per `dataRateWindowSeconds`
  double dataRateWindowSeconds = 1.0;
  int maxKeyFrameInterval = 0;             // frames
  double maxKeyFrameIntervalDuration = 0;  // seconds
  H264ColorRange colorRange = H264ColorRange::limited;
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
// thread-safe; one thread drives an instance. Status values are 0 on success and a negative
// platform status otherwise.
class H264Encoder {
 public:
  virtual ~H264Encoder() = default;

  // The backend's name for the log, e.g. "x264".
  virtual std::string_view name() const = 0;

  // Opens a session, closing any previous one.
  virtual int open(const H264EncoderSettings& settings) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // Encodes `picture` (the session's size) as picture `frameIndex`. On success, `output` holds an
  // access unit or nothing when the encoder keeps the picture back for now.
  virtual int encode(const I420Picture& picture, std::int64_t frameIndex, bool forceKeyFrame,
                     std::optional<H264EncodedPicture>& output) = 0;

  // The source now delivers about `fps` frames a second, `steady`ly (a frame every interval, as
  // in a video) or only now and then (a window at rest that changes in places). Keep the bit
  // rate and the data-rate cap per second as they were set; while frames come steadily, keep
  // their sizes even too. A session opens as at its own rate, not steady.
  virtual int adaptToSource(int fps, bool steady) = 0;

  // The link to the client carries only `bitsPerSecond` (0: no such limit): from the next
  // picture on, keep the stream and every single picture, key frames too, within what the link
  // carries, never above the session's own rates. Applies at any source rate.
  virtual int limitBitRate(std::uint64_t bitsPerSecond) = 0;

  // Pictures still inside the encoder, one per call; `output` is empty when none is left.
  virtual int flush(std::optional<H264EncodedPicture>& output) = 0;

  virtual H264ParameterSets parameterSets() = 0;
};

}  // namespace orvalith
