#include "media/video_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/fake/fake_h264_encoder.h"
#include "support/log_store.h"
#include "test_waiter.h"

namespace orvalith {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

struct Delivered {
  Bytes data;
  bool isKeyFrame = false;
  std::uint32_t timestamp = 0;
  std::chrono::nanoseconds latency{};
  std::optional<Bytes> spsInHook;
};

std::vector<std::string> logMessages() {
  std::vector<std::string> messages;
  // The store prefixes every record with the label.
  const std::string label = "[OrvalithHost] ";
  for (const auto& entry : LogStore::shared().entries()) {
    messages.push_back(entry.message.starts_with(label) ? entry.message.substr(label.size())
                                                        : entry.message);
  }
  return messages;
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { LogStore::shared().setEntries({}); }

  std::unique_ptr<VideoEncoder> makeEncoder() {
    auto encoder = std::make_unique<VideoEncoder>(
        7, [script = script_] { return std::make_unique<FakeH264Encoder>(script); });
    encoder->setOnEncodedFrame([this, raw = encoder.get()](const EncodedVideoFrame& frame) {
      delivered_.add({Bytes(frame.data.begin(), frame.data.end()), frame.isKeyFrame,
                      frame.timestamp, frame.latency, raw->spsData()});
    });
    return encoder;
  }

  std::shared_ptr<PixelBuffer> frame(int width = 64, int height = 32) {
    return std::make_shared<PixelBuffer>(width, height);
  }

  std::shared_ptr<FakeH264Encoder::Script> script_ = std::make_shared<FakeH264Encoder::Script>();
  testing::Recorder<Delivered> delivered_;
};

TEST_F(VideoEncoderTest, EncodeBeforeSetupDoesNothingAndLogsNothing) {
  auto encoder = makeEncoder();
  encoder->encode(frame(), 1.0, true);
  encoder->teardown();
  EXPECT_TRUE(script_->opened.empty());
  EXPECT_TRUE(script_->calls.empty());
  EXPECT_TRUE(delivered_.values().empty());
  EXPECT_TRUE(logMessages().empty());
}

TEST_F(VideoEncoderTest, SetupMapsPropertiesAndLogsCreation) {
  auto encoder = makeEncoder();
  encoder->setup(1280, 720, 60, 8000);
  ASSERT_EQ(script_->opened.size(), 1u);
  const H264EncoderSettings& s = script_->opened[0];
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.fps, 60);
  EXPECT_EQ(s.averageBitRate, 8'000'000u);
  EXPECT_EQ(s.maxDataRateBytes, 16'000'000u);
  EXPECT_EQ(s.dataRateWindowSeconds, 1.0);
  EXPECT_EQ(s.maxKeyFrameInterval, 120);
  EXPECT_EQ(s.maxKeyFrameIntervalDuration, 2.0);
  EXPECT_EQ(s.colorRange, H264ColorRange::limited);
  EXPECT_EQ(encoder->width(), 1280);
  EXPECT_EQ(encoder->height(), 720);
  EXPECT_THAT(logMessages(),
              ElementsAre("H.264 encoder created (fake): 1280x720 @ 60fps, 8000kbps"));

  // A window too large to encode in real time is named in the log.
  encoder->setup(3840, 2160, 72, 20000);
  EXPECT_EQ(script_->closes, 1);
  EXPECT_THAT(logMessages().back(), HasSubstr("3840x2160 @ 72fps is beyond"));
}

TEST_F(VideoEncoderTest, FailedSetupThrowsWithStatusAndLeavesNoSession) {
  auto encoder = makeEncoder();
  encoder->setup(640, 480, 30, 5000);
  script_->openStatus = -3;
  try {
    encoder->setup(640, 480, 30, 5000);
    FAIL() << "setup should throw";
  } catch (const EncoderError& error) {
    EXPECT_EQ(error.code(), EncoderError::Code::createSessionFailed);
    EXPECT_EQ(error.status(), -3);
    EXPECT_STREQ(error.what(), "Failed to create H.264 encoder: -3");
  }
  encoder->encode(frame(), 0.0, false);
  encoder->teardown();
  EXPECT_TRUE(script_->calls.empty());
  EXPECT_EQ(script_->closes, 1);
  EXPECT_STREQ(EncoderError::encodeFailed(-12902).what(), "Encode failed: -12902");
}

TEST_F(VideoEncoderTest, DeliversAnnexBWithParameterSetsOnKeyFramesAndTimestamps) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  encoder->encode(frame(), 1.5, false);
  ASSERT_TRUE(delivered_.waitFor(1));
  encoder->encode(frame(), 1.6, false);
  ASSERT_TRUE(delivered_.waitFor(2));
  encoder->teardown();

  const auto frames = delivered_.values();
  ASSERT_EQ(frames.size(), 2u);
  const Bytes sps = *script_->parameterSets.sps, pps = *script_->parameterSets.pps;
  Bytes expectedKey{0, 0, 0, 1};
  expectedKey.insert(expectedKey.end(), sps.begin(), sps.end());
  expectedKey.insert(expectedKey.end(), {0, 0, 0, 1});
  expectedKey.insert(expectedKey.end(), pps.begin(), pps.end());
  expectedKey.insert(expectedKey.end(), {0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(frames[0].data, expectedKey);  // the fake's SEI is gone
  EXPECT_TRUE(frames[0].isKeyFrame);
  EXPECT_EQ(frames[0].timestamp, 135000u);
  EXPECT_EQ(frames[0].spsInHook, sps);  // readable from inside the hook
  EXPECT_EQ(frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(frames[1].isKeyFrame);
  EXPECT_EQ(frames[1].timestamp, 144000u);
  EXPECT_GE(frames[1].latency.count(), 0);
  EXPECT_FALSE(encoder->spsData());  // forgotten at teardown
  EXPECT_FALSE(encoder->ppsData());
}

TEST_F(VideoEncoderTest, TimestampIsNinetyKilohertzTruncatedToThirtyTwoBits) {
  struct Case {
    double seconds;
    std::uint32_t expected;
  };
  for (const auto& c : {Case{0.0, 0}, Case{1.5, 135000}, Case{1.0 / 3.0, 30000}, Case{0.0000111, 0},
                        Case{47722.0, 12704}, Case{-1.0, 0}}) {
    EXPECT_EQ(VideoEncoder::timestampFor(c.seconds), c.expected) << c.seconds;
  }
}

TEST_F(VideoEncoderTest, FallingBehindDropsOldestUnforcedFramesAndTeardownDeliversTheRest) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  script_->setBlocked(true);
  encoder->encode(frame(), 0.0, false);
  ASSERT_TRUE(script_->waitForCalls(1));  // frame 0 is inside the encoder now
  encoder->encode(frame(), 1.0, true);
  encoder->encode(frame(), 2.0, false);
  encoder->encode(frame(), 3.0, false);  // drops 2.0
  encoder->encode(frame(), 4.0, false);  // drops 3.0
  EXPECT_EQ(encoder->droppedFrames(), 2u);
  script_->setBlocked(false);
  encoder->teardown();

  std::vector<std::pair<std::uint32_t, bool>> seen;
  for (const auto& f : delivered_.values()) seen.emplace_back(f.timestamp, f.isKeyFrame);
  EXPECT_THAT(seen,
              ElementsAre(std::pair{0u, true}, std::pair{90000u, true}, std::pair{360000u, false}));
  ASSERT_EQ(script_->calls.size(), 3u);
  EXPECT_TRUE(script_->calls[1].forceKeyFrame);
  EXPECT_EQ(encoder->droppedFrames(), 2u);
  EXPECT_THAT(logMessages(),
              ::testing::Contains("Encoder of stream 7 is behind: 1 frames dropped"));
}

TEST_F(VideoEncoderTest, EncodeFailureIsLoggedAndTheStreamGoesOn) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  script_->encodeStatus = -7;
  encoder->encode(frame(), 0.0, false);
  ASSERT_TRUE(script_->waitForCalls(1));
  script_->encodeStatus = 0;
  encoder->encode(frame(), 0.1, false);
  ASSERT_TRUE(delivered_.waitFor(1));
  encoder->teardown();
  EXPECT_THAT(logMessages(), ::testing::Contains("H.264 encode failed: -7"));
  EXPECT_EQ(delivered_.values().at(0).timestamp, 9000u);
}

TEST_F(VideoEncoderTest, DroppingTheLastOwnerInsideTheHookEndsCleanly) {
  std::shared_ptr<VideoEncoder> encoder = makeEncoder();
  std::weak_ptr<VideoEncoder> weak = encoder;
  // Shared with the hook, which may still be inside `add` when the wait below returns.
  auto done = std::make_shared<testing::Recorder<bool>>();
  auto holder = std::make_shared<std::shared_ptr<VideoEncoder>>(encoder);
  encoder->setOnEncodedFrame([holder, done](const EncodedVideoFrame&) {
    holder->reset();  // the last reference goes while the hook runs
    done->add(true);
  });
  encoder->setup(64, 32, 30, 1000);
  encoder->encode(frame(), 0.0, false);
  encoder.reset();
  ASSERT_TRUE(done->waitFor(1));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace orvalith
