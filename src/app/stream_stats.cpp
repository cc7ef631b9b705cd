#include "app/stream_stats.h"

#include <time.h>

#include <algorithm>

namespace orvalith {

double systemUptime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void StreamStats::resetAt(double now) {
  *this = StreamStats{};
  lastResetTime = now;
}

void StreamStats::recordFrameAt(std::int64_t encodedBytes, double encoderLatency, double now) {
  frameCount += 1;
  bytesThisSecond += static_cast<std::uint64_t>(std::max<std::int64_t>(encodedBytes, 0));
  framesThisSecond += 1;
  encoderLatencySum += encoderLatency;
  encoderLatencyCount += 1;

  const double elapsed = now - lastResetTime;
  if (elapsed < 1.0) return;
  fps = static_cast<double>(framesThisSecond) / elapsed;
  const double bitsPerSecond = static_cast<double>(bytesThisSecond) * 8.0 / elapsed;
  bitrate = static_cast<std::uint32_t>(std::min(bitsPerSecond, 4294967295.0));
  encoderLatencyMs = encoderLatencySum / static_cast<double>(encoderLatencyCount);

  bytesThisSecond = 0;
  framesThisSecond = 0;
  encoderLatencySum = 0;
  encoderLatencyCount = 0;
  lastResetTime = now;
}

}  // namespace orvalith
