#include "engine/link_rate_controller.h"

#include <algorithm>

namespace orvalith {
namespace {

using std::chrono::duration;
using std::chrono::microseconds;

// Delivery is measured over about this long: long enough to span a few frames and their
// acknowledgements, short enough to see a link change within a second.
constexpr std::chrono::milliseconds kDeliveryWindow{500};
constexpr std::chrono::milliseconds kShortestDeliveryWindow{200};
// After lowering, the queue needs a moment to drain and the encoder to follow before the rate may
// go higher again; another lowering waits at least this long, or two round trips.
constexpr std::chrono::milliseconds kSettleTime{500};
constexpr std::chrono::milliseconds kLowerAgainAfter{300};
// A lowered rate leaves this share of what the link delivered unused, and what already queues is
// drained within kDrainTime on top of that; never lower than kDeepestCut of the delivered rate in
// one step.
constexpr double kHeadroom = 0.85;
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr double kDeepestCut = 0.4;
// A queue at most this share of what it was at the last lowering is draining.
constexpr double kDraining = 0.9;
// Steps per measurement: quick while below the rate the link last carried or well past it,
// careful just past it.
constexpr double kQuickStep = 1.06;
constexpr double kCarefulStep = 1.03;
constexpr double kWellPast = 1.3;

double seconds(auto time) { return duration<double>(time).count(); }

}  // namespace

LinkRateController::LinkRateController(std::uint64_t ceilingBitsPerSecond,
                                       std::uint64_t floorBitsPerSecond)
    : ceiling_(std::max(ceilingBitsPerSecond, floorBitsPerSecond)),
      floor_(floorBitsPerSecond),
      rate_(ceiling_) {}

void LinkRateController::setCeiling(std::uint64_t bitsPerSecond) {
  const bool atCeiling = rate_ >= ceiling_;
  ceiling_ = std::max(bitsPerSecond, floor_);
  // A rate the link did not hold down goes up with the ceiling (a second stream, a higher target).
  rate_ = atCeiling ? ceiling_ : std::min(rate_, ceiling_);
}

std::uint64_t LinkRateController::update(const LinkSample& sample) {
  measureDelivery(sample);
  const double drainRate = static_cast<double>(std::max({delivered_, sample.deliveryRate, floor_}));
  const microseconds networkQueue = sample.minRtt.count() > 0
                                        ? std::max(microseconds{0}, sample.rtt - sample.minRtt)
                                        : microseconds{0};
  const double waitingBits = static_cast<double>(sample.hostQueued + sample.kernelUnsent) * 8;
  const double hostQueue = waitingBits / drainRate;  // seconds

  const bool hostQueued = hostQueue > seconds(kHostQueueLimit);
  const bool full = networkQueue > kNetworkQueueLimit || (hostQueued && hostQueuedBefore_);
  hostQueuedBefore_ = hostQueued;
  if (full) {
    lower(sample, seconds(networkQueue) + hostQueue, drainRate);
  } else if (networkQueue < kNetworkQueueCalm && hostQueue < seconds(kHostQueueCalm) &&
             sample.at - lastLowered_ >= kSettleTime) {
    raise();
  }
  return rate_;
}

void LinkRateController::measureDelivery(const LinkSample& sample) {
  // A new connection counts from zero again.
  if (!history_.empty() && sample.bytesAcked < history_.back().bytesAcked) history_.clear();
  history_.push_back({sample.at, sample.bytesAcked});
  while (history_.size() > 2 && sample.at - history_[1].at >= kDeliveryWindow) {
    history_.pop_front();
  }
  const auto rateSince = [&sample](const Point& base) {
    return static_cast<std::uint64_t>(static_cast<double>(sample.bytesAcked - base.bytesAcked) * 8 /
                                      seconds(sample.at - base.at));
  };
  if (sample.at - history_.front().at < kShortestDeliveryWindow) return;
  delivered_ = rateSince(history_.front());
  // The newest stretch that is long enough: right after the link got worse, the longer one
  // still counts what it carried before.
  const auto recent = std::find_if(history_.rbegin(), history_.rend(), [&sample](const Point& p) {
    return sample.at - p.at >= kShortestDeliveryWindow;
  });
  recentlyDelivered_ = rateSince(*recent);
}

void LinkRateController::lower(const LinkSample& sample, double queueSeconds, double drainRate) {
  // Until the link's delivery is measured there is nothing to go by. A lowering shows within a
  // round trip of the path itself; what queues is drained by the lowering.
  if (delivered_ == 0 ||
      sample.at - lastLowered_ < std::max<Clock::duration>(kLowerAgainAfter, sample.minRtt * 2)) {
    return;
  }
  // The last lowering is still draining the queue: it needs no other.
  if (sample.at - lastLowered_ < kDrainTime && queueSeconds < queueAtLowering_ * kDraining) return;
  // While the link is full, what it delivered is what it carries; the kernel's own estimate
  // counts too, as a large frame on a lightly used link fills it only for a moment.
  const auto carried = static_cast<double>(std::max(recentlyDelivered_, sample.deliveryRate));
  // Nothing acknowledged lately says nothing of the rate (a stall on the air): frames are held
  // back meanwhile, and the next measurement decides.
  if (carried <= 0) return;
  const double drained = carried * kHeadroom - queueSeconds * drainRate / seconds(kDrainTime);
  const double deepest = std::max(carried, static_cast<double>(delivered_)) * kDeepestCut;
  const double lowered = std::min(std::max(drained, deepest), static_cast<double>(rate_) * 0.9);
  rate_ = std::max(floor_, static_cast<std::uint64_t>(lowered));
  lastFullRate_ = static_cast<std::uint64_t>(carried);
  lastLowered_ = sample.at;
  queueAtLowering_ = queueSeconds;
}

void LinkRateController::raise() {
  if (rate_ >= ceiling_) return;
  // A rate the video does not use proves nothing about the link: go no further than twice what
  // it delivered.
  if (delivered_ > 0 && rate_ > 2 * delivered_) return;
  double step = kQuickStep;
  if (lastFullRate_ > 0) {
    const auto known = static_cast<double>(lastFullRate_);
    if (static_cast<double>(rate_) >= known * kWellPast) {
      lastFullRate_ = 0;  // the link got better than it was
    } else if (static_cast<double>(rate_) >= known) {
      step = kCarefulStep;
    }
  }
  const auto raised = static_cast<std::uint64_t>(static_cast<double>(rate_) * step);
  rate_ = std::min(ceiling_, std::max(raised, rate_ + 1));
}

}  // namespace orvalith
