#include "media/video_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "media/bgra_to_i420.h"
#include "platform/fake/fake_h264_encoder.h"
#include "support/log_store.h"
#include "test_waiter.h"

namespace orvalith {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Moves only when the test says; read from the encoder's threads.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_));
  }
  // The same time as seconds, as presentation times are given.
  double seconds() const { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
  void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{
      std::chrono::steady_clock::duration(1000s).count()};
};

struct Delivered {
  Bytes data;
  bool isKeyFrame = false;
  std::uint32_t timestamp = 0;
  std::chrono::nanoseconds latency{};
  std::optional<Bytes> spsInHook;
  std::chrono::nanoseconds pathLatency{};
  std::uint64_t framesOffered = 0;
  std::uint64_t framesDropped = 0;
  int frameRate = 0;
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
        7, [script = script_] { return std::make_unique<FakeH264Encoder>(script); },
        [clock = clock_] { return clock->now(); });
    encoder->setOnEncodedFrame([this, raw = encoder.get()](const EncodedVideoFrame& frame) {
      delivered_.add({Bytes(frame.data.begin(), frame.data.end()), frame.isKeyFrame,
                      frame.timestamp, frame.latency, raw->spsData(), frame.pathLatency,
                      frame.framesOffered, frame.framesDropped, frame.frameRate});
    });
    return encoder;
  }

  // A grey frame of the given level.
  std::shared_ptr<PixelBuffer> frame(int width = 64, int height = 32, std::uint8_t level = 0) {
    auto buffer = std::make_shared<PixelBuffer>(width, height);
    for (int y = 0; y < height; ++y) std::fill_n(buffer->row(y), width * 4, level);
    return buffer;
  }

  // What the fake encoder reports for a luma row of `width` samples at the level of a grey frame.
  static std::uint64_t lumaRowHash(std::uint8_t level, int width) {
    PixelBuffer grey(2, 2);
    std::fill_n(grey.data(), grey.byteSize(), level);
    I420Picture picture(2, 2);
    convertBgraToI420(grey, picture.planes(), H264ColorRange::limited);
    std::uint64_t hash = 0xcbf29ce484222325;
    for (int i = 0; i < width; ++i) hash = (hash ^ picture.planes().y[0]) * 0x100000001b3;
    return hash;
  }

  std::shared_ptr<FakeH264Encoder::Script> script_ = std::make_shared<FakeH264Encoder::Script>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  testing::Recorder<Delivered> delivered_;
};

TEST_F(VideoEncoderTest, EncodeBeforeSetupDoesNothingAndLogsNothing) {
  auto encoder = makeEncoder();
  encoder->encode(*frame(), 1.0, true);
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
  EXPECT_EQ(s.bitrate, 8'000'000u);
  EXPECT_EQ(s.vbvMaxRate, 16'000'000u);     // twice the average
  EXPECT_EQ(s.vbvBufferSize, 16'000'000u);  // a second of that
  EXPECT_EQ(s.keyFrameIntervalFrames, 120);
  EXPECT_EQ(s.keyFrameInterval, 2.0);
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

TEST_F(VideoEncoderTest, FailedSetupThrowsWithTheReasonAndLeavesNoSession) {
  auto encoder = makeEncoder();
  encoder->setup(640, 480, 30, 5000);
  script_->openFailure = "no session for 640x480";
  try {
    encoder->setup(640, 480, 30, 5000);
    FAIL() << "setup should throw";
  } catch (const EncoderError& error) {
    EXPECT_EQ(error.code(), EncoderError::Code::createSessionFailed);
    EXPECT_STREQ(error.what(), "Failed to create H.264 encoder: no session for 640x480");
  }
  encoder->encode(*frame(), 0.0, false);
  encoder->teardown();
  EXPECT_TRUE(script_->calls.empty());
  EXPECT_EQ(script_->closes, 1);
  EXPECT_STREQ(EncoderError::encodeFailed("picture lost").what(), "Encode failed: picture lost");
}

TEST_F(VideoEncoderTest, DeliversAnnexBWithParameterSetsOnKeyFramesAndTimestamps) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  encoder->encode(*frame(), 1.5, false);
  ASSERT_TRUE(delivered_.waitFor(1));
  encoder->encode(*frame(), 1.6, false);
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

TEST_F(VideoEncoderTest, AWaitingFrameGivesWayToTheNewestAndAKeyFrameAskedForCarriesOver) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  script_->setBlocked(true);
  encoder->encode(*frame(64, 32, 0x10), 0.0, false);
  ASSERT_TRUE(script_->waitForCalls(1));  // frame 0 is inside the encoder now
  encoder->encode(*frame(64, 32, 0x20), 1.0, true);
  encoder->encode(*frame(64, 32, 0x30), 2.0, false);  // replaces 1.0, owes its key frame
  encoder->encode(*frame(64, 32, 0x40), 3.0, false);  // replaces 2.0
  EXPECT_EQ(encoder->droppedFrames(), 2u);
  script_->setBlocked(false);
  ASSERT_TRUE(delivered_.waitFor(2));
  encoder->encode(*frame(64, 32, 0x50), 4.0, false);  // nothing waits now: encoded as it comes
  encoder->teardown();

  std::vector<std::pair<std::uint32_t, bool>> seen;
  for (const auto& f : delivered_.values()) seen.emplace_back(f.timestamp, f.isKeyFrame);
  EXPECT_THAT(
      seen, ElementsAre(std::pair{0u, true}, std::pair{270000u, true}, std::pair{360000u, false}));
  ASSERT_EQ(script_->calls.size(), 3u);
  EXPECT_TRUE(script_->calls[1].forceKeyFrame);
  EXPECT_EQ(script_->calls[1].firstRowHash, lumaRowHash(0x40, 64));  // the newest picture
  EXPECT_EQ(delivered_.values().back().framesOffered, 5u);
  EXPECT_EQ(delivered_.values().back().framesDropped, 2u);
  EXPECT_EQ(encoder->droppedFrames(), 2u);
  EXPECT_THAT(logMessages(), ::testing::Contains("Encoder of stream 7 is behind: 1 frames dropped "
                                                 "(replaced by newer ones)"));
}

TEST_F(VideoEncoderTest, AnEncoderThatCannotKeepUpLowersTheFrameRateAndSaysSo) {
  auto encoder = makeEncoder();
  testing::Recorder<int> rates;
  encoder->setOnFrameRateChanged([&](int fps) { rates.add(fps); });
  encoder->setup(64, 32, 60, 1000);
  encoder->encode(*frame(), 0.0, false);  // the session's first key frame
  ASSERT_TRUE(delivered_.waitFor(1));
  // A second of 72 frames, 69 of them replaced while one took the encoder 100 ms: three encoded
  // in 100 ms sustain 30 a second, and the stream gets 85 % of that.
  clock_->advance(900ms);
  script_->setBlocked(true);
  encoder->encode(*frame(), 0.01, false);
  ASSERT_TRUE(script_->waitForCalls(2));
  for (int n = 2; n < 72; ++n) encoder->encode(*frame(), n / 100.0, false);
  clock_->advance(100ms);
  script_->setBlocked(false);
  ASSERT_TRUE(rates.waitFor(1));
  EXPECT_EQ(rates.values(), std::vector<int>{25});
  ASSERT_TRUE(delivered_.waitFor(3));

  // At the lowered rate the clock brings key frames: two seconds after the last one, the next
  // frame is one.
  encoder->encode(*frame(), 5.0, false);
  ASSERT_TRUE(delivered_.waitFor(4));
  clock_->advance(1s);
  encoder->encode(*frame(), 6.0, false);
  ASSERT_TRUE(delivered_.waitFor(5));
  encoder->teardown();
  const auto frames = delivered_.values();
  EXPECT_EQ(frames[3].timestamp, 450000u);
  EXPECT_FALSE(frames[3].isKeyFrame);
  EXPECT_EQ(frames[4].timestamp, 540000u);
  EXPECT_TRUE(frames[4].isKeyFrame);
  EXPECT_EQ(frames[4].frameRate, 25);
  EXPECT_EQ(rates.values(), std::vector<int>{25});  // calm once: not raised yet
  // Its bit rate per second holds, and frames coming every interval keep even sizes; the two
  // frames of the last second were no steady source any more.
  EXPECT_THAT(script_->adaptedRates, ElementsAre(25, 25));
  EXPECT_THAT(script_->adaptedSteady, ElementsAre(true, false));
  EXPECT_THAT(logMessages(),
              ::testing::Contains("Encoder of stream 7 cannot keep up with 60 fps at "
                                  "64x32: capturing at 25 fps instead"));
}

TEST_F(VideoEncoderTest, EncodeFailureIsLoggedAndAKeyFrameAskedForIsStillOwed) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  encoder->encode(*frame(), 0.0, false);  // the session's first key frame
  ASSERT_TRUE(delivered_.waitFor(1));
  script_->setFailures(1);
  encoder->encode(*frame(), 0.1, true);
  ASSERT_TRUE(script_->waitForCalls(2));
  encoder->encode(*frame(), 0.2, false);
  encoder->encode(PixelBuffer(0, 0), 0.3, false);  // an empty frame is not encoded
  ASSERT_TRUE(delivered_.waitFor(2));
  encoder->teardown();
  EXPECT_THAT(logMessages(), ::testing::Contains("H.264 encode failed: scripted encode failure"));
  ASSERT_EQ(script_->calls.size(), 3u);
  EXPECT_TRUE(script_->calls[2].forceKeyFrame);
  EXPECT_EQ(delivered_.values().at(1).timestamp, 18000u);
  EXPECT_TRUE(delivered_.values().at(1).isKeyFrame);
}

TEST_F(VideoEncoderTest, AChangeAfterAPauseIsNoKeyFrameAndThePathIsTimed) {
  auto encoder = makeEncoder();
  encoder->setup(64, 32, 30, 1000);
  // Captured 1/64 s before it is handed over, then 4 ms inside the encoder.
  script_->setBlocked(true);
  encoder->encode(*frame(), clock_->seconds() - 1.0 / 64, false);
  ASSERT_TRUE(script_->waitForCalls(1));
  clock_->advance(4ms);
  script_->setBlocked(false);
  ASSERT_TRUE(delivered_.waitFor(1));
  encoder->encode(*frame(), clock_->seconds(), false);
  ASSERT_TRUE(delivered_.waitFor(2));
  // A window that changes again after a pause gets the next picture, not a whole new one.
  clock_->advance(2050ms);
  encoder->encode(*frame(), clock_->seconds(), false);
  ASSERT_TRUE(delivered_.waitFor(3));
  encoder->teardown();
  const auto frames = delivered_.values();
  EXPECT_FALSE(frames[1].isKeyFrame);
  EXPECT_FALSE(frames[2].isKeyFrame);
  // The path includes the time before the hand-over, the encoder's part not.
  EXPECT_EQ(frames[0].latency, 4ms);
  EXPECT_EQ(frames[0].pathLatency, 4ms + 15625us);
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
  encoder->encode(*frame(), 0.0, false);
  encoder.reset();
  ASSERT_TRUE(done->waitFor(1));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace orvalith
