#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "media/cas_error.h"
#include "media/row_thread_pool.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// Contrast-adaptive sharpening on the CPU: rows split across a small pool of threads, the inner
// loop vectorised. Pixels outside the frame read the nearest edge pixel. One processor may serve
// several capture threads: passes run one at a time, each into its own output frame.
class CASProcessor {
 public:
  // Output frames kept per size: two waiting for the encoder, one being encoded, one being made.
  static constexpr std::size_t kOutputFramesPerSize = 4;
  static constexpr int kRowsPerBlock = 16;

  // `threadCount` 0 takes one thread per processor core.
  explicit CASProcessor(float sharpness, unsigned threadCount = 0);
  CASProcessor(const CASProcessor&) = delete;
  CASProcessor& operator=(const CASProcessor&) = delete;

  float sharpness() const { return sharpness_; }
  unsigned threadCount() const { return rows_.threadCount(); }

  // The sharpened copy of `input` (same size and presentation time, alpha opaque) in a pooled
  // frame; `input` itself is left as it is. Null gives null.
  std::shared_ptr<PixelBuffer> process(const std::shared_ptr<const PixelBuffer>& input);

  // One pass over rows [begin, end) of `input` into `output` (both of the same size), on the
  // calling thread.
  static void sharpenRows(const PixelBuffer& input, PixelBuffer& output, float sharpness, int begin,
                          int end);

 private:
  std::shared_ptr<PixelBuffer> outputFrame(int width, int height);

  const float sharpness_;
  std::mutex mutex_;  // one pass at a time; guards `pools_` and the row pool
  RowThreadPool rows_;
  std::vector<std::shared_ptr<PixelBufferPool>> pools_;  // most recently used first
};

}  // namespace orvalith
