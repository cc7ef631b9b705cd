#include "app/stream_stats.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

TEST(StreamStats, RatesAreRecomputedOnTheFirstFrameAfterEachSecond) {
  StreamStats stats;
  stats.resetAt(100.0);
  EXPECT_EQ(stats.lastResetTime, 100.0);
  // 60 frames of 25000 bytes spread over one second: nothing computed until it has passed.
  for (int i = 1; i < 60; ++i) stats.recordFrameAt(25000, 2.0, 100.0 + i / 60.0);
  EXPECT_EQ(stats.fps, 0);
  EXPECT_EQ(stats.bitrate, 0u);
  stats.recordFrameAt(25000, 4.0, 101.0);
  EXPECT_NEAR(stats.fps, 60.0, 0.01);
  EXPECT_EQ(stats.bitrate, 12000000u);
  EXPECT_NEAR(stats.encoderLatencyMs, (59 * 2.0 + 4.0) / 60, 1e-9);
  EXPECT_EQ(stats.frameCount, 60u);
  EXPECT_EQ(stats.framesThisSecond, 0u);
  EXPECT_EQ(stats.lastResetTime, 101.0);

  // Rates keep their values while no frames arrive; the count keeps going.
  stats.recordFrameAt(999, 0, 101.5);
  EXPECT_NEAR(stats.fps, 60.0, 0.01);
  EXPECT_EQ(stats.frameCount, 61u);
}

TEST(StreamStats, TwoStreamsCountTogetherAndResetClearsEverything) {
  StreamStats stats;
  stats.resetAt(0);
  for (int i = 0; i < 30; ++i) {
    stats.recordFrameAt(1000, 0, i / 30.0);
    stats.recordFrameAt(1000, 0, i / 30.0);
  }
  stats.recordFrameAt(1000, 0, 1.0);
  EXPECT_NEAR(stats.fps, 61.0, 0.01);

  stats.resetAt(5);
  StreamStats expected;
  expected.lastResetTime = 5;
  EXPECT_EQ(stats, expected);
}

}  // namespace
}  // namespace orvalith
