#include "app/stream_stats.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

namespace orvalith {
namespace {

// The lower of two rates where zero means "not limited".
int lowerLimit(int current, const FrameReport& report) {
  if (report.frameRate <= 0 || report.frameRate >= report.targetFrameRate) return current;
  return current == 0 ? report.frameRate : std::min(current, report.frameRate);
}

}  // namespace

double systemUptime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void StreamStats::resetAt(double now) {
  *this = StreamStats{};
  lastResetTime = now;
}

void StreamStats::recordFrameAt(const FrameReport& report, double now) {
  frameCount += 1;
  framesCaptured += report.framesCaptured;
  framesDropped += report.framesDropped;
  bytesThisSecond += report.bytes;
  framesThisSecond += 1;
  encoderLatencySum += report.encoderLatencyMs;
  if (report.pathLatencyMs > 0) {
    totalLatencySum += report.pathLatencyMs;
    totalLatencyCount += 1;
  }
  lowestFpsThisSecond = lowerLimit(lowestFpsThisSecond, report);

  const double elapsed = now - lastResetTime;
  if (elapsed < 1.0) return;
  const auto frames = static_cast<double>(framesThisSecond);
  fps = frames / elapsed;
  const double bitsPerSecond = static_cast<double>(bytesThisSecond) * 8.0 / elapsed;
  bitrate = static_cast<std::uint32_t>(std::min(bitsPerSecond, 4294967295.0));
  encoderLatencyMs = encoderLatencySum / frames;
  if (totalLatencyCount > 0) {
    totalLatencyMs = totalLatencySum / static_cast<double>(totalLatencyCount);
    captureLatencyMs = std::max(0.0, totalLatencyMs - encoderLatencyMs);
  }
  limitedFps = lowestFpsThisSecond;

  bytesThisSecond = 0;
  framesThisSecond = 0;
  encoderLatencySum = 0;
  totalLatencySum = 0;
  totalLatencyCount = 0;
  lowestFpsThisSecond = 0;
  lastResetTime = now;
}

void StreamStats::recordLink(const std::optional<LinkReport>& report) {
  linkBitrate = report ? report->linkBitsPerSecond : 0;
  videoBitrateLimit = report ? report->videoBitsPerSecond : 0;
}

void StatisticsSummary::resetAt(double now) {
  *this = StatisticsSummary{};
  periodStart_ = now;
}

std::optional<std::string> StatisticsSummary::recordFrameAt(const FrameReport& report, double now) {
  if (!periodStart_) periodStart_ = now;
  encoded_ += 1;
  captured_ += report.framesCaptured;
  dropped_ += report.framesDropped;
  bytes_ += report.bytes;
  encoderLatencySum_ += report.encoderLatencyMs;
  if (report.pathLatencyMs > 0) {
    totalLatencySum_ += report.pathLatencyMs;
    totalLatencyCount_ += 1;
  }
  totalLatencyMax_ = std::max(totalLatencyMax_, report.pathLatencyMs);
  lowestFps_ = lowerLimit(lowestFps_, report);

  const double elapsed = now - *periodStart_;
  if (elapsed < kPeriodSeconds) return std::nullopt;
  const auto frames = static_cast<double>(encoded_);
  std::string line = fmt::format(
      "Video over the last {:.0f} s: {} frames captured, {} encoded, {} dropped (encoder "
      "behind); {:.1f} fps, {:.1f} Mbit/s; latency: encoder {:.1f} ms, capture to encoded {:.1f} "
      "ms (max {:.1f} ms)",
      elapsed, captured_, encoded_, dropped_, frames / elapsed,
      static_cast<double>(bytes_) * 8 / elapsed / 1e6, encoderLatencySum_ / frames,
      totalLatencyCount_ > 0 ? totalLatencySum_ / static_cast<double>(totalLatencyCount_) : 0.0,
      totalLatencyMax_);
  if (lowestFps_ > 0) {
    line += fmt::format("; capture held down to {} fps while the encoder was behind", lowestFps_);
  }
  if (lowestVideoBits_ > 0) {
    line += fmt::format("; video held down to {:.1f} of {:.1f} Mbit/s by the link",
                        static_cast<double>(lowestVideoBits_) / 1e6,
                        static_cast<double>(targetBits_) / 1e6);
  }
  resetAt(now);
  return line;
}

void StatisticsSummary::recordLink(const LinkReport& report) {
  if (!report.adaptive || report.videoBitsPerSecond >= report.targetBitsPerSecond) return;
  if (lowestVideoBits_ == 0 || report.videoBitsPerSecond < lowestVideoBits_) {
    lowestVideoBits_ = report.videoBitsPerSecond;
    targetBits_ = report.targetBitsPerSecond;
  }
}

}  // namespace orvalith
