#include "media/frame_rate_governor.h"

#include <algorithm>
#include <cmath>

namespace orvalith {
namespace {

// Lowering aims below what the encoder just managed, raising further below what it could, so
// that neither step lands on the edge again.
constexpr double kLowerHeadroom = 0.85;
constexpr double kRaiseHeadroom = 0.7;

}  // namespace

FrameRateGovernor::FrameRateGovernor(int targetFps) : targetFps_(targetFps), fps_(targetFps) {}

double FrameRateGovernor::sustainableFps(const EncoderLoad& load, double headroom) {
  const int encoded = load.offered - load.replaced;
  if (encoded <= 0 || load.busySeconds <= 0) return 0;
  return headroom * encoded / load.busySeconds;
}

std::optional<int> FrameRateGovernor::review(const EncoderLoad& load) {
  if (load.offered <= 0 || load.seconds <= 0) return std::nullopt;
  const int floor = std::min(kMinimumFps, targetFps_);

  if (load.replaced > kOverloadShare * load.offered) {
    calmPeriods_ = 0;
    double sustainable = sustainableFps(load, kLowerHeadroom);
    // Without a measure of its own pace the encoder gets what it delivered, less the headroom.
    if (sustainable <= 0) {
      sustainable = kLowerHeadroom * std::max(0, load.offered - load.replaced) / load.seconds;
    }
    // Clamped as a double: a tiny busy time gives a rate no int holds.
    const double ceiling = std::max(floor, fps_ - 1);
    const int next = static_cast<int>(std::clamp(sustainable, static_cast<double>(floor), ceiling));
    if (next == fps_) return std::nullopt;
    fps_ = next;
    return fps_;
  }

  const bool calm = load.replaced == 0 && load.busySeconds < kCalmBusyShare * load.seconds;
  calmPeriods_ = calm ? calmPeriods_ + 1 : 0;
  if (fps_ >= targetFps_ || calmPeriods_ < kCalmPeriodsToRaise) return std::nullopt;
  calmPeriods_ = 0;
  const int next = static_cast<int>(
      std::min(static_cast<double>(targetFps_), sustainableFps(load, kRaiseHeadroom)));
  if (next <= fps_) return std::nullopt;
  fps_ = next;
  return fps_;
}

}  // namespace orvalith
