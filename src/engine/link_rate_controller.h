#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "transport/link_sample.h"

namespace orvalith {

// Chooses the video's bit rate on one client's link from the kernel's measurements: lower, to
// somewhat less than the link delivered, as soon as video queues up (in the network, where the
// round trip grows, or in the host), and higher again in steps while nothing queues, quickly back
// to the rate the link last carried, carefully past it, and quickly again once well past it
// (the link got better). Never above the ceiling, never below the floor.
class LinkRateController {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint64_t kFloorBitsPerSecond = 1'000'000;
  // Queueing that counts as the link being full: in the network, and in the host for two
  // measurements in a row (a single large frame on a fast link passes within one).
  static constexpr std::chrono::milliseconds kNetworkQueueLimit{25};
  static constexpr std::chrono::milliseconds kHostQueueLimit{50};
  // Below these, there is room to go higher.
  static constexpr std::chrono::milliseconds kNetworkQueueCalm{8};
  static constexpr std::chrono::milliseconds kHostQueueCalm{20};

  explicit LinkRateController(std::uint64_t ceilingBitsPerSecond,
                              std::uint64_t floorBitsPerSecond = kFloorBitsPerSecond);

  // The most the video may use (the streams' targets together). A rate above it comes down to it
  // at once; a rate that sat at the old ceiling goes to the new one.
  void setCeiling(std::uint64_t bitsPerSecond);
  std::uint64_t ceiling() const { return ceiling_; }

  // Takes one measurement (every 100 ms or so) and returns the rate the video may use now.
  std::uint64_t update(const LinkSample& sample);

  std::uint64_t rate() const { return rate_; }
  // What the link delivered over the last half second or so; 0 until measured.
  std::uint64_t deliveredBitsPerSecond() const { return delivered_; }

 private:
  struct Point {
    Clock::time_point at;
    std::uint64_t bytesAcked = 0;
  };

  void measureDelivery(const LinkSample& sample);
  // `queueSeconds` of video queue up, which the link drains at `drainRate` bit/s.
  void lower(const LinkSample& sample, double queueSeconds, double drainRate);
  void raise();

  std::uint64_t ceiling_;
  const std::uint64_t floor_;
  std::uint64_t rate_;
  std::uint64_t delivered_ = 0;
  std::uint64_t recentlyDelivered_ = 0;  // over the shortest window
  // The rate the link delivered when it was last found full; 0 when not known (or long past).
  std::uint64_t lastFullRate_ = 0;
  std::deque<Point> history_;
  bool hostQueuedBefore_ = false;
  Clock::time_point lastLowered_{};
  double queueAtLowering_ = 0;  // seconds
};

}  // namespace orvalith
