#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/row_thread_pool.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// A picture's size in pixels.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PictureSize&) const = default;
};

// `size` itself when neither side is longer than `longestSide`; otherwise shrunk, aspect ratio
// kept, until its longer side is `longestSide`, the shorter one rounded to the nearest pixel (at
// least one).
PictureSize fitWithin(PictureSize size, std::uint32_t longestSide);

// Scales BGRA frames to one size with an area filter: each output pixel is the mean of the input
// area it covers, so that thin lines and text shrink without the gaps of point sampling. Rows are
// split across a small pool of threads. Output frames come from a pool and the filter's tables
// are made once per input size, so that a steady stream of frames allocates nothing.
//
// Calls to `scale` must not overlap: a scaler serves one capture thread.
class FrameScaler {
 public:
  // Output frames kept: one being made, one on its way through sharpening and the encoder.
  static constexpr std::size_t kOutputFrames = 2;

  // `threadCount` 0 takes one thread per processor core.
  explicit FrameScaler(PictureSize size, unsigned threadCount = 0);
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // `input` scaled to the scaler's size, with its presentation time, in a pooled frame; `input`
  // itself is left as it is. Null for an empty input.
  std::shared_ptr<PixelBuffer> scale(const PixelBuffer& input);

 private:
  // How the output pixels along one axis cover the input pixels.
  struct Axis {
    int taps = 0;                        // input pixels weighed per output pixel (some weigh 0)
    std::vector<int> first;              // per output pixel: the first input pixel it weighs
    std::vector<std::uint16_t> weights;  // `taps` per output pixel, summing to a fixed unit
  };
  // Rows one block of output rows works in.
  struct Scratch {
    std::vector<std::uint16_t> columns;   // the input rows weighed vertically, per channel
    std::vector<std::uint16_t> gathered;  // the column each output channel weighs at one tap
    std::vector<std::uint32_t> sums;      // per output channel
  };
  static Axis axisFor(int input, int output, std::uint32_t unit);

  void prepareFor(int inputWidth, int inputHeight);
  void scaleRows(const PixelBuffer& input, PixelBuffer& output, Scratch& scratch, int begin,
                 int end) const;

  const PictureSize size_;
  RowThreadPool rows_;
  std::shared_ptr<PixelBufferPool> pool_;
  int inputWidth_ = 0;
  int inputHeight_ = 0;
  Axis horizontal_;
  Axis vertical_;
  // The horizontal weights repeated for each channel, tap by tap: what the vector loops read.
  std::vector<std::uint16_t> channelWeights_;
  std::vector<Scratch> scratch_;  // one per block of output rows: a run has one block a thread
};

}  // namespace orvalith
