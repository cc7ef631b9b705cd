// The link's rate shared between the streams, frames held back while video waits, and what is
// logged, over the fake encoder.
#include "engine/link_adaptation.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/fake/fake_h264_encoder.h"
#include "platform/pixel_buffer.h"
#include "support/log_store.h"

namespace orvalith {
namespace {

using namespace std::chrono_literals;

// The target of each stream. The encoder setup below gets it divided by 1000, and a report's
// target with two streams is twice this.
constexpr std::uint64_t kTarget = 20'000'000;
constexpr int kFps = 50;

// Pairs an engine VideoEncoder with the fake platform encoder's script. The factory captures the
// script by copy, so every platform encoder it makes records into the same place the test reads.
struct Stream {
  std::shared_ptr<FakeH264Encoder::Script> script = std::make_shared<FakeH264Encoder::Script>();
  std::shared_ptr<VideoEncoder> encoder;

  explicit Stream(std::uint8_t id)
      : encoder(std::make_shared<VideoEncoder>(
            id, [script = script] { return std::make_unique<FakeH264Encoder>(script); })) {
    encoder->setup(64, 64, kFps, kTarget / 1000);
  }
  // The limit the platform encoder was last given; it takes it with the next frame.
  std::uint64_t limit() {
    // Encodes one frame and waits for the call count to grow by one. This way the recorded limit
    // is the one in force when that frame was taken. An empty record reads as 0, which the tests
    // take as the stream running at its own rate.
    PixelBuffer frame(64, 64);
    const std::size_t before = calls();
    encoder->encode(frame, 0, false);
    script->waitForCalls(before + 1);
    std::lock_guard lock(script->mutex);
    return script->bitrateLimits.empty() ? 0 : script->bitrateLimits.back();
  }
  std::size_t calls() {
    std::lock_guard lock(script->mutex);
    return script->calls.size();
  }
};

// Counts matching entries across the whole store. SetUp empties it, so counts start from zero in
// each test.
std::size_t countLogged(std::string_view text) {
  std::size_t count = 0;
  for (const auto& entry : LogStore::shared().entries()) {
    if (entry.message.find(text) != std::string::npos) ++count;
  }
  return count;
}

class LinkAdaptationTest : public ::testing::Test {
 protected:
  void SetUp() override { LogStore::shared().setEntries({}); }

  // Measurements of a link that delivers `bitsPerSecond` with `rtt` of queueing, for `duration`.
  void measure(double bitsPerSecond, std::chrono::microseconds queueing,
               std::chrono::milliseconds duration) {
    // Each 100 ms step adds bitsPerSecond / 80 bytes to the running acked total. For example, 6e6
    // adds 75 000 bytes a step. The rtt is the 500 us minimum plus `queueing`.
    for (auto elapsed = 0ms; elapsed < duration; elapsed += 100ms) {
      now_ += 100ms;
      acked_ += static_cast<std::uint64_t>(bitsPerSecond / 8 / 10);
      LinkSample sample;
      sample.at = now_;
      sample.bytesAcked = acked_;
      sample.minRtt = 500us;
      sample.rtt = sample.minRtt + queueing;
      link.linkSampled("10.77.0.2:4000", sample);
    }
  }

  // Bytes the link is told are still waiting, read through the first callback. The second
  // callback's sizes land in kernelLimits, and each report lands in reports.
  std::atomic<std::size_t> waiting{0};
  std::vector<std::optional<LinkReport>> reports;
  std::vector<std::size_t> kernelLimits;
  LinkAdaptation link{
      {[this] { return waiting.load(); },
       [this](std::size_t bytes) { kernelLimits.push_back(bytes); }},
      [this](const std::optional<LinkReport>& report) { reports.push_back(report); }};

 private:
  std::chrono::steady_clock::time_point now_{1h};
  std::uint64_t acked_ = 0;
};

TEST_F(LinkAdaptationTest, AWeakLinkIsSharedByAreaAndFreedAgain) {
  link.configure({true, kTarget, kFps});
  Stream small(1), large(2);
  // Areas of 10 000 and 30 000 should split a shared rate 1:3.
  link.addStream(1, small.encoder, 100 * 100);
  link.addStream(2, large.encoder, 300 * 100);
  measure(30e6, 0us, 1s);
  EXPECT_EQ(small.limit(), 0u);  // both at their own rates
  EXPECT_EQ(large.limit(), 0u);

  measure(6e6, 80ms, 1s);
  const std::uint64_t smallShare = small.limit(), largeShare = large.limit();
  ASSERT_GT(smallShare, 0u);
  // The larger stream gets three times the smaller share, within 1%, and together they stay under
  // the measured 6 Mbit/s.
  EXPECT_NEAR(static_cast<double>(largeShare), 3.0 * static_cast<double>(smallShare),
              0.01 * static_cast<double>(largeShare));
  EXPECT_LT(smallShare + largeShare, 6'000'000u);
  ASSERT_FALSE(reports.empty());
  ASSERT_TRUE(reports.back());
  // The target is the sum of both streams' targets.
  EXPECT_EQ(reports.back()->targetBitsPerSecond, 2 * kTarget);
  EXPECT_LT(reports.back()->videoBitsPerSecond, 6'000'000u);
  EXPECT_EQ(countLogged("Video to 10.77.0.2:4000 lowered to"), 1u);
  // The kernel holds about a frame at the lowered rate, no more.
  ASSERT_FALSE(kernelLimits.empty());
  // Expected limit is max(8192, video / 8 / kFps). For example, 5 Mbit/s gives 12 500 bytes. A 25%
  // tolerance applies.
  EXPECT_NEAR(static_cast<double>(kernelLimits.back()),
              std::max(8192.0, static_cast<double>(reports.back()->videoBitsPerSecond) / 8 / kFps),
              0.25 * static_cast<double>(kernelLimits.back()));

  // A stream that ends leaves the whole rate to the other.
  link.removeStream(1, small.encoder.get());
  EXPECT_GT(large.limit(), largeShare);

  // Eight seconds at 100 Mbit/s with no queueing lets the rate climb back until no limit is given.
  measure(100e6, 0us, 8s);
  EXPECT_EQ(large.limit(), 0u);
  EXPECT_EQ(countLogged("is back at its target of 20.0 Mbit/s"), 1u);

  link.linkEnded();
  // Once the link ends, the last report is empty.
  ASSERT_FALSE(reports.back());
}

TEST_F(LinkAdaptationTest, AClientConnectedBeforeAnyStreamGetsTheWholeCeiling) {
  // The headset opens its video connection first; the settings and streams come after.
  measure(30e6, 0us, 300ms);
  link.configure({true, kTarget, kFps});
  Stream first(1), second(2);
  link.addStream(1, first.encoder, 64 * 64);
  link.addStream(2, second.encoder, 64 * 64);
  measure(30e6, 0us, 1s);
  ASSERT_TRUE(reports.back());
  // Both targets together, 40 Mbit/s, are reported even though the measured link carries 30.
  EXPECT_EQ(reports.back()->videoBitsPerSecond, 2 * kTarget);
  EXPECT_EQ(first.limit(), 0u);
  EXPECT_EQ(second.limit(), 0u);
}

TEST_F(LinkAdaptationTest, FramesWaitOnlyWhileTheLinkHoldsMoreThanTwoIntervals) {
  struct Case {
    bool adaptive;
    std::size_t waitingBytes;
    bool heldBack;
  };
  // At 20 Mbit/s and 50 fps an interval is 50 000 bytes.
  const Case cases[] = {
      {true, 0, false},
      {true, 90'000, false},
      {true, 110'000, true},
      {false, 5'000'000, false},
  };
  // The threshold is two intervals, 2 × 20e6 / 8 / 50 = 100 000 bytes. So 90 000 stays below it
  // and 110 000 is above it. Without adaptation, nothing is held back at any size.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.adaptive << " " << c.waitingBytes);
    link.configure({c.adaptive, kTarget, kFps});
    measure(30e6, 0us, 200ms);
    waiting = c.waitingBytes;
    EXPECT_EQ(link.holdsBackFrames(), c.heldBack);
  }
  // Without a client nothing is held back.
  link.configure({true, kTarget, kFps});
  // Ends the client so the holdsBackFrames check below runs with no link.
  link.linkEnded();
  waiting = 1'000'000;
  EXPECT_FALSE(link.holdsBackFrames());
}

TEST_F(LinkAdaptationTest, WithAdaptationOffTheRateStaysFixedAndIsReportedSo) {
  link.configure({false, kTarget, kFps});
  Stream stream(1);
  link.addStream(1, stream.encoder, 64 * 64);
  // A slow, heavily queued link still leaves the encoder unlimited, the video at its target, and
  // nothing logged. The link rate is still measured and reported.
  measure(3e6, 500ms, 2s);
  EXPECT_EQ(stream.limit(), 0u);
  ASSERT_TRUE(reports.back());
  EXPECT_FALSE(reports.back()->adaptive);
  EXPECT_EQ(reports.back()->videoBitsPerSecond, kTarget);
  EXPECT_NEAR(static_cast<double>(reports.back()->linkBitsPerSecond), 3e6, 0.2e6);
  EXPECT_EQ(countLogged("Video to"), 0u);
}

}  // namespace
}  // namespace orvalith
