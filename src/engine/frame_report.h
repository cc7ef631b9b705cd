#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalith {

// What one encoded frame tells the statistics.
struct FrameReport {
  std::size_t bytes = 0;
  double encoderLatencyMs = 0;  // from the hand-over to the encoder to the encoded frame
  double pathLatencyMs = 0;     // from the capture to the encoded frame
  // Since the previous report of the same stream: frames captured, and those of them dropped
  // unencoded because a newer one replaced them.
  std::uint64_t framesCaptured = 0;
  std::uint64_t framesDropped = 0;
  int frameRate = 0;  // the rate the stream captures at now
  int targetFrameRate = 0;
};

}  // namespace orvalith
