#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/frame_report.h"
#include "engine/link_report.h"

namespace orvalith {

// Seconds since boot (not wall-clock time).
double systemUptime();

// The live statistics of the encoded video, common to all streams. Rates and latencies are the
// last full second's, recomputed on the first frame after it; counts run since the reset.
struct StreamStats {
  double fps = 0;
  std::uint32_t bitrate = 0;         // bit/s
  std::uint64_t frameCount = 0;      // encoded
  std::uint64_t framesCaptured = 0;  // captured, whether encoded or not
  std::uint64_t framesDropped = 0;   // captured but replaced by a newer frame before encoding
  double encoderLatencyMs = 0;       // hand-over to the encoder → encoded frame
  double captureLatencyMs = 0;       // capture → hand-over to the encoder
  double totalLatencyMs = 0;         // capture → encoded frame
  // The lowest rate a stream was held to in the last second because its encoder was behind;
  // zero while every stream runs at its target.
  int limitedFps = 0;
  std::uint64_t bytesThisSecond = 0;
  std::uint64_t framesThisSecond = 0;
  double lastResetTime = 0;  // systemUptime() at the start of the current window
  double encoderLatencySum = 0;
  double totalLatencySum = 0;
  std::uint64_t totalLatencyCount = 0;  // frames that knew their capture time
  int lowestFpsThisSecond = 0;          // as `limitedFps`, while the second runs
  // From the latest link report; 0 while unknown or once no client receives video.
  std::uint64_t linkBitrate = 0;        // bit/s the link carried lately
  std::uint64_t videoBitrateLimit = 0;  // bit/s the video is held to now, all streams together

  void reset() { resetAt(systemUptime()); }
  void recordFrame(const FrameReport& report) { recordFrameAt(report, systemUptime()); }
  // Takes the link's rates from `report`, zero without one.
  void recordLink(const std::optional<LinkReport>& report);

  // The same with the current uptime given, for tests.
  void resetAt(double now);
  void recordFrameAt(const FrameReport& report, double now);

  bool operator==(const StreamStats&) const = default;
};

// The video statistics for the log, one line a minute while frames are encoded.
class StatisticsSummary {
 public:
  static constexpr double kPeriodSeconds = 60;

  // Starts a new period at `now`; without it the first frame starts one.
  void resetAt(double now);
  // Counts the frame; returns the line when the period is over (and starts the next).
  std::optional<std::string> recordFrameAt(const FrameReport& report, double now);
  // Notes how far the link held the video below its target in this period.
  void recordLink(const LinkReport& report);

 private:
  std::optional<double> periodStart_;
  std::uint64_t encoded_ = 0;
  std::uint64_t captured_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_ = 0;
  double encoderLatencySum_ = 0;
  double totalLatencySum_ = 0;
  std::uint64_t totalLatencyCount_ = 0;
  double totalLatencyMax_ = 0;
  int lowestFps_ = 0;  // below the target; zero when never limited
  // The lowest video bit rate below the target the link held the video to, with that target;
  // zero when never held down.
  std::uint64_t lowestVideoBits_ = 0;
  std::uint64_t targetBits_ = 0;
};

}  // namespace orvalith
