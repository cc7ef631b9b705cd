#pragma once

#include <cstdint>

namespace orvalith {

// Seconds since boot (not wall-clock time).
double systemUptime();

// The live statistics of the encoded video, common to all streams. Rates are recomputed on the
// first frame after each full second.
struct StreamStats {
  double fps = 0;
  std::uint32_t bitrate = 0;  // bit/s
  std::uint64_t frameCount = 0;
  double encoderLatencyMs = 0;
  double captureLatencyMs = 0;
  double totalLatencyMs = 0;
  std::uint64_t bytesThisSecond = 0;
  std::uint64_t framesThisSecond = 0;
  double lastResetTime = 0;  // systemUptime() at the start of the current window
  double encoderLatencySum = 0;
  std::uint64_t encoderLatencyCount = 0;

  void reset() { resetAt(systemUptime()); }
  void recordFrame(std::int64_t encodedBytes, double encoderLatency) {
    recordFrameAt(encodedBytes, encoderLatency, systemUptime());
  }

  // The same with the current uptime given, for tests.
  void resetAt(double now);
  void recordFrameAt(std::int64_t encodedBytes, double encoderLatency, double now);

  bool operator==(const StreamStats&) const = default;
};

}  // namespace orvalith
