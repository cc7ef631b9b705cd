// The rate controller against a simulated link: a bottleneck with a queue in front of it, whose
// round trip grows with what queues, as a shaped link (tbf) behaves.
#include "engine/link_rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orvalith {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCeiling = 20'000'000;
constexpr std::chrono::milliseconds kStep{100};
constexpr std::chrono::microseconds kMinRtt{500};

// The video: sends at the controller's rate, or what the content needs if that is less.
class SimulatedLink {
 public:
  explicit SimulatedLink(std::uint64_t contentBitsPerSecond) : content_(contentBitsPerSecond) {}

  // Runs `duration` with the link carrying `capacity` bit/s; `watch` sees every step.
  void run(std::chrono::milliseconds duration, double capacity,
           const std::function<void(const SimulatedLink&)>& watch = {}) {
    for (auto elapsed = 0ms; elapsed < duration; elapsed += kStep) {
      const double dt = std::chrono::duration<double>(kStep).count();
      const double sent = static_cast<double>(std::min(controller.rate(), content_)) * dt;
      const double delivered = std::min(queuedBits_ + sent, capacity * dt);
      queuedBits_ += sent - delivered;
      ackedBits_ += delivered;
      now_ += kStep;
      queueDelay_ = std::chrono::duration<double>(queuedBits_ / capacity);
      LinkSample sample;
      sample.at = now_;
      sample.bytesAcked = static_cast<std::uint64_t>(ackedBits_ / 8);
      sample.rtt = kMinRtt + std::chrono::duration_cast<std::chrono::microseconds>(queueDelay_);
      sample.minRtt = kMinRtt;
      controller.update(sample);
      if (watch) watch(*this);
    }
  }

  double queueDelayMs() const { return queueDelay_.count() * 1000; }

  LinkRateController controller{kCeiling};

 private:
  const std::uint64_t content_;
  double queuedBits_ = 0;
  double ackedBits_ = 0;
  std::chrono::steady_clock::time_point now_{1h};
  std::chrono::duration<double> queueDelay_{0};
};

TEST(LinkRateControllerTest, SettlesUnderAWeakLinkWithLittleQueueing) {
  struct Case {
    double capacity;
  };
  for (const Case c : {Case{6e6}, Case{3e6}, Case{8e6}}) {
    SCOPED_TRACE(c.capacity);
    SimulatedLink link(13'000'000);
    // From the start at the ceiling, the first second lowers it below the link.
    link.run(1000ms, c.capacity);
    EXPECT_LT(static_cast<double>(link.controller.rate()), c.capacity);
    link.run(2000ms, c.capacity);
    double worstDelay = 0, lowest = 1e12, sum = 0;
    int steps = 0;
    link.run(20s, c.capacity, [&](const SimulatedLink& l) {
      worstDelay = std::max(worstDelay, l.queueDelayMs());
      lowest = std::min(lowest, static_cast<double>(l.controller.rate()));
      sum += static_cast<double>(l.controller.rate());
      ++steps;
    });
    EXPECT_LT(worstDelay, 100);
    // It keeps using most of the link rather than sinking to the floor.
    EXPECT_GT(sum / steps, 0.7 * c.capacity);
    EXPECT_GT(lowest, 0.4 * c.capacity);
  }
}

TEST(LinkRateControllerTest, FollowsACutAndAFreedLink) {
  SimulatedLink link(13'000'000);
  link.run(5s, 100e6);
  EXPECT_EQ(link.controller.rate(), kCeiling);
  // Cut: the queue stops growing within about a second, and what queued drains.
  double firstPeak = 0;
  link.run(1000ms, 6e6,
           [&](const SimulatedLink& l) { firstPeak = std::max(firstPeak, l.queueDelayMs()); });
  EXPECT_LT(firstPeak, 500);
  double laterPeak = 0;
  link.run(2000ms, 6e6,
           [&](const SimulatedLink& l) { laterPeak = std::max(laterPeak, l.queueDelayMs()); });
  EXPECT_LT(laterPeak, 60);
  link.run(10s, 6e6);
  // Freed: within four seconds the rate is back to most of what the content needs.
  link.run(4s, 100e6);
  EXPECT_GE(link.controller.rate(), 0.7 * 13'000'000);
}

TEST(LinkRateControllerTest, NeitherALargeFrameNorUnusedRateLowersIt) {
  LinkRateController controller(kCeiling);
  std::chrono::steady_clock::time_point now{1h};
  std::uint64_t acked = 0;
  for (int i = 0; i < 50; ++i) {
    now += kStep;
    acked += 25'000;  // 2 Mbit/s: a window that changes now and then
    LinkSample sample;
    sample.at = now;
    sample.bytesAcked = acked;
    sample.rtt = sample.minRtt = kMinRtt;
    // Every fifth measurement finds a key frame waiting that the next one no longer sees.
    if (i % 5 == 0) sample.hostQueued = 300'000;
    EXPECT_EQ(controller.update(sample), kCeiling) << i;
  }
}

TEST(LinkRateControllerTest, StaysWithinCeilingAndFloor) {
  LinkRateController controller(kCeiling);
  controller.setCeiling(4'000'000);
  EXPECT_EQ(controller.rate(), 4'000'000u);
  std::chrono::steady_clock::time_point now{1h};
  std::uint64_t acked = 0;
  // A link that delivers almost nothing while everything queues.
  for (int i = 0; i < 50; ++i) {
    now += kStep;
    acked += 1000;
    LinkSample sample;
    sample.at = now;
    sample.bytesAcked = acked;
    sample.minRtt = kMinRtt;
    sample.rtt = 2s;
    controller.update(sample);
  }
  EXPECT_EQ(controller.rate(), LinkRateController::kFloorBitsPerSecond);
}

}  // namespace
}  // namespace orvalith
