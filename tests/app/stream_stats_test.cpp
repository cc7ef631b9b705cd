/*
 * Tests StreamStats, which keeps the per-second frame rate, bitrate and latencies while streaming.
 * It also tests StatisticsSummary, which returns one summary line per minute. Times are passed in
 * seconds through resetAt and recordFrameAt, so the tests control the clock. The report helper
 * builds a FrameReport for one captured frame at 60 of 60 fps with the given size and latencies.
 */
#include "app/stream_stats.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

FrameReport report(std::size_t bytes, double encoderMs = 0, double pathMs = 0) {
  FrameReport r;
  r.bytes = bytes;
  r.encoderLatencyMs = encoderMs;
  r.pathLatencyMs = pathMs;
  r.framesCaptured = 1;
  r.frameRate = r.targetFrameRate = 60;
  return r;
}

TEST(StreamStats, RatesAreRecomputedOnTheFirstFrameAfterEachSecond) {
  StreamStats stats;
  stats.resetAt(100.0);
  EXPECT_EQ(stats.lastResetTime, 100.0);
  // 60 frames of 25000 bytes spread over one second: nothing computed until it has passed.
  for (int i = 1; i < 60; ++i) stats.recordFrameAt(report(25000, 2.0, 5.0), 100.0 + i / 60.0);
  // Rates stay at 0 until a frame arrives at least one second after the last reset.
  EXPECT_EQ(stats.fps, 0);
  EXPECT_EQ(stats.bitrate, 0u);
  stats.recordFrameAt(report(25000, 4.0, 11.0), 101.0);
  EXPECT_NEAR(stats.fps, 60.0, 0.01);
  // 60 frames times 25000 bytes times 8 bits over 1.0 s gives 12'000'000 bit/s.
  EXPECT_EQ(stats.bitrate, 12000000u);
  EXPECT_NEAR(stats.encoderLatencyMs, (59 * 2.0 + 4.0) / 60, 1e-9);
  // The average path latency is (59 × 5.0 + 11.0) / 60 = 306 / 60 = 5.1 ms.
  EXPECT_NEAR(stats.totalLatencyMs, 5.1, 1e-9);
  // Capture latency is the total minus the encoder average, about 5.1 − 2.033.
  EXPECT_NEAR(stats.captureLatencyMs, 5.1 - (59 * 2.0 + 4.0) / 60, 1e-9);
  EXPECT_EQ(stats.frameCount, 60u);
  EXPECT_EQ(stats.framesThisSecond, 0u);
  // Computing the rates also restarts the second at this frame's time.
  EXPECT_EQ(stats.lastResetTime, 101.0);

  // Rates keep their values while no frames arrive; the count keeps going.
  stats.recordFrameAt(report(999), 101.5);
  EXPECT_NEAR(stats.fps, 60.0, 0.01);
  EXPECT_EQ(stats.frameCount, 61u);
}

TEST(StreamStats, DroppedFramesAndAHeldRateAreCountedOverStreams) {
  StreamStats stats;
  stats.resetAt(0);
  FrameReport behind = report(1000);
  behind.framesCaptured = 3;
  behind.framesDropped = 2;
  behind.frameRate = 40;
  behind.targetFrameRate = 72;
  FrameReport slower = behind;
  slower.frameRate = 30;
  stats.recordFrameAt(report(1000), 0.2);
  stats.recordFrameAt(behind, 0.4);
  stats.recordFrameAt(slower, 0.6);
  stats.recordFrameAt(report(1000), 1.0);
  // Captured counts sum each report's framesCaptured, 1 + 3 + 3 + 1 = 8. Dropped counts sum to 2 +
  // 2 = 4. frameCount counts reports, so 4.
  EXPECT_EQ(stats.framesCaptured, 8u);
  EXPECT_EQ(stats.framesDropped, 4u);
  EXPECT_EQ(stats.frameCount, 4u);
  EXPECT_EQ(stats.limitedFps, 30);  // the lowest over the second
  // A second at the target clears it.
  stats.recordFrameAt(report(1000), 2.0);
  EXPECT_EQ(stats.limitedFps, 0);
}

TEST(StreamStats, TwoStreamsCountTogetherAndResetClearsEverything) {
  StreamStats stats;
  stats.resetAt(0);
  for (int i = 0; i < 30; ++i) {
    stats.recordFrameAt(report(1000), i / 30.0);
    stats.recordFrameAt(report(1000), i / 30.0);
  }
  stats.recordFrameAt(report(1000), 1.0);
  // Two streams send 30 frames each inside the second, plus the frame at 1.0 s: 61 frames over 1
  // s.
  EXPECT_NEAR(stats.fps, 61.0, 0.01);

  stats.resetAt(5);
  StreamStats expected;
  expected.lastResetTime = 5;
  // After a reset, the stats must equal a default object apart from the new reset time.
  EXPECT_EQ(stats, expected);
}

TEST(StatisticsSummary, OneLineAMinuteWithWhatHappenedToTheFrames) {
  StatisticsSummary summary;
  summary.resetAt(0);
  FrameReport dropped = report(250000, 4.0, 10.0);
  dropped.framesCaptured = 2;
  dropped.framesDropped = 1;
  dropped.frameRate = 48;
  dropped.targetFrameRate = 72;
  // Frames at 0 to 58 s produce no line. The minute closes with the frame at 60 s.
  for (int i = 0; i < 59; ++i) EXPECT_FALSE(summary.recordFrameAt(report(250000, 4.0, 10.0), i));
  const auto line = summary.recordFrameAt(dropped, 60);
  ASSERT_TRUE(line);
  // The numbers trace as follows. Captured is 59 + 2 = 61, encoded is 60 reports, and dropped is
  // 1. 60 frames over 60 s gives 1.0 fps. 60 × 250000 bytes × 8 bits / 60 s gives 2.0 Mbit/s.
  EXPECT_EQ(*line,
            "Video over the last 60 s: 61 frames captured, 60 encoded, 1 dropped (encoder behind); "
            "1.0 fps, 2.0 Mbit/s; latency: encoder 4.0 ms, capture to encoded 10.0 ms (max 10.0 "
            "ms); capture held down to 48 fps while the encoder was behind");
  // The next minute starts empty.
  EXPECT_FALSE(summary.recordFrameAt(report(1), 61));
  const auto next = summary.recordFrameAt(report(1), 120);
  ASSERT_TRUE(next);
  // The minute after only holds the frames at 61 s and 120 s.
  EXPECT_NE(next->find("2 frames captured, 2 encoded, 0 dropped"), std::string::npos) << *next;
  EXPECT_EQ(next->find("held down"), std::string::npos) << *next;
}

TEST(StatisticsSummary, TheLineTellsHowLowTheLinkHeldTheVideo) {
  StatisticsSummary summary;
  summary.resetAt(0);
  const auto link = [](std::uint64_t video, bool adaptive = true) {
    return LinkReport{.clientAddress = "192.168.1.20",
                      .linkBitsPerSecond = 9000000,
                      .videoBitsPerSecond = video,
                      .targetBitsPerSecond = 20000000,
                      .adaptive = adaptive};
  };
  // At the target, or fixed, the video is not held down; the lowest adaptive rate counts.
  for (const LinkReport& measured :
       {link(20000000), link(7500000), link(4200000), link(9000000), link(1000000, false)}) {
    // Reports at the target or with a fixed rate do not count. The lowest adaptive rate, 4.2 of 20
    // Mbit/s, is the one the line reports.
    summary.recordLink(measured);
  }
  const auto line = summary.recordFrameAt(report(1), 60);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("; video held down to 4.2 of 20.0 Mbit/s by the link")) << *line;
  // The next minute starts without it.
  summary.recordLink(link(20000000));
  const auto next = summary.recordFrameAt(report(1), 120);
  ASSERT_TRUE(next);
  // The minute after holds only a report at the target, so the line says nothing about the link.
  EXPECT_EQ(next->find("by the link"), std::string::npos) << *next;
}

}  // namespace
}  // namespace orvalith
