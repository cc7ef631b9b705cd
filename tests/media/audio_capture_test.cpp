#include "media/audio_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_watcher.h"
#include "platform/fake/fake_audio_source.h"

namespace orvalith {
namespace {

using testing::LogWatcher;

struct Delivery {
  std::vector<float> samples;
  int sampleRate = 0;
  int channelCount = 0;
  std::size_t byteCount = 0;
};

AudioFormat interleavedFloatStereo() { return {48000.0, 2, 32, true, false, true, 8, 8}; }

AudioFormat planarFloat(int channels) { return {48000.0, channels, 32, true, true, true, 4, 4}; }

std::vector<float> ramp(std::size_t count, float start, float step) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

class AudioCaptureTest : public ::testing::Test {
 protected:
  AudioCaptureTest() {
    capture.onAudioData = [this](std::span<const std::byte> bytes, int rate, int channels) {
      Delivery delivery{std::vector<float>(bytes.size() / sizeof(float)), rate, channels,
                        bytes.size()};
      std::memcpy(delivery.samples.data(), bytes.data(), delivery.samples.size() * sizeof(float));
      deliveries.push_back(std::move(delivery));
    };
  }

  bool deliverPlanar(const AudioFormat& format, std::size_t frames,
                     const std::vector<std::vector<float>>& channels) {
    std::vector<std::span<const std::byte>> planes;
    for (const auto& channel : channels) planes.push_back(std::as_bytes(std::span(channel)));
    AudioBlock block;
    block.format = format;
    block.frameCount = frames;
    block.planes = planes;
    return source->deliver(block);
  }

  bool deliverInterleaved(const AudioFormat& format, const std::vector<float>& samples) {
    AudioBlock block;
    block.format = format;
    block.frameCount = samples.size() / static_cast<std::size_t>(format.channelsPerFrame);
    block.interleaved = std::as_bytes(std::span(samples));
    return source->deliver(block);
  }

  LogWatcher logs;
  std::shared_ptr<FakeAudioSource> source = std::make_shared<FakeAudioSource>();
  AudioCapture capture{source};
  std::vector<Delivery> deliveries;
};

TEST_F(AudioCaptureTest, StartRecordsTheSystemAudioAt48kHzStereoIn10msFragments) {
  source->setSystemAudioSourceName("speakers.monitor");
  capture.startCapture();

  EXPECT_TRUE(capture.isCapturing());
  const auto configuration = source->lastConfiguration();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->sourceName, "speakers.monitor");
  EXPECT_EQ(configuration->sampleRate, 48000);
  EXPECT_EQ(configuration->channelCount, 2);
  EXPECT_EQ(configuration->fragmentDuration, std::chrono::milliseconds(10));
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture started (48kHz stereo)"), 1u);

  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_FALSE(source->isStreaming());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
}

TEST_F(AudioCaptureTest, StereoPlanarBlockIsDeliveredInterleaved) {
  capture.startCapture();
  const auto left = ramp(1024, 0.0f, 1.0f);
  const auto right = ramp(1024, -0.5f, -1.0f);
  ASSERT_TRUE(deliverPlanar(planarFloat(2), 1024, {left, right}));

  ASSERT_EQ(deliveries.size(), 1u);
  const Delivery& delivery = deliveries[0];
  EXPECT_EQ(delivery.byteCount, 8192u);
  EXPECT_EQ(delivery.sampleRate, 48000);
  EXPECT_EQ(delivery.channelCount, 2);
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(delivery.samples[2 * i], left[i]) << i;
    ASSERT_EQ(delivery.samples[2 * i + 1], right[i]) << i;
  }
}

TEST_F(AudioCaptureTest, PlanarBlocksBeyondStereoOrWithoutDataFollowTheirRules) {
  capture.startCapture();
  const auto a = ramp(8, 1, 1), b = ramp(8, -1, -1), c = ramp(8, 100, 1);

  // A third channel is dropped.
  ASSERT_TRUE(deliverPlanar(planarFloat(3), 8, {a, b, c}));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].channelCount, 2);
  EXPECT_EQ(deliveries[0].samples,
            (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8}));

  // Mono: the plane's own bytes, channel count 1.
  ASSERT_TRUE(deliverPlanar(planarFloat(1), 8, {c}));
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].channelCount, 1);
  EXPECT_EQ(deliveries[1].samples, c);

  // A stereo block with an empty plane, and a block without frames, deliver nothing.
  ASSERT_TRUE(deliverPlanar(planarFloat(2), 8, {a, {}}));
  ASSERT_TRUE(deliverPlanar(planarFloat(2), 0, {a, b}));
  EXPECT_EQ(deliveries.size(), 2u);
}

TEST_F(AudioCaptureTest, InterleavedBlockPassesUnchangedWithItsChannelCount) {
  capture.startCapture();
  const auto samples = ramp(960, 0.25f, 0.001f);
  ASSERT_TRUE(deliverInterleaved(interleavedFloatStereo(), samples));
  AudioFormat quad = interleavedFloatStereo();
  quad.channelsPerFrame = 4;
  quad.sampleRate = 44100.9;
  ASSERT_TRUE(deliverInterleaved(quad, samples));

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].samples, samples);
  EXPECT_EQ(deliveries[0].channelCount, 2);
  EXPECT_EQ(deliveries[0].sampleRate, 48000);
  EXPECT_EQ(deliveries[1].channelCount, 4);
  EXPECT_EQ(deliveries[1].sampleRate, 44100);  // truncated
}

TEST_F(AudioCaptureTest, FormatLineIsLoggedOncePerStart) {
  const std::vector<float> samples(960, 0.0f);
  capture.startCapture();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(deliverInterleaved(interleavedFloatStereo(), samples));
  EXPECT_EQ(logs.count(LogLevel::info,
                       "SCK Audio format: rate=48000.0Hz, ch=2, bits=32, float=true, "
                       "nonInterleaved=false, packed=true, bytesPerFrame=8, bytesPerPacket=8"),
            1u);

  capture.stopCapture();
  capture.startCapture();
  ASSERT_TRUE(deliverPlanar(planarFloat(2), 480, {samples, samples}));
  EXPECT_EQ(logs.count(LogLevel::info, "SCK Audio format: "), 2u);
  EXPECT_EQ(logs.count(LogLevel::info,
                       "SCK Audio format: rate=48000.0Hz, ch=2, bits=32, float=true, "
                       "nonInterleaved=true, packed=true, bytesPerFrame=4, bytesPerPacket=4"),
            1u);
}

TEST_F(AudioCaptureTest, SecondStartCreatesNoSecondStream) {
  capture.startCapture();
  capture.startCapture();
  EXPECT_EQ(source->startCount(), 1);
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture started"), 1u);
}

TEST_F(AudioCaptureTest, WithoutAnOutputStartLogsAndDoesNotCapture) {
  source->setSystemAudioSourceName(std::nullopt);
  capture.startCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(source->startCount(), 0);
  EXPECT_EQ(logs.count(LogLevel::error, "No display found for audio capture"), 1u);

  capture.stopCapture();  // nothing to stop, nothing logged
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 0u);
}

TEST_F(AudioCaptureTest, ServerFailuresAtStartAreThrownAndLeaveItStopped) {
  source->failNextQuery("Connection refused");
  EXPECT_THROW(capture.startCapture(), AudioSourceError);
  EXPECT_FALSE(capture.isCapturing());

  source->failNextStart("No such entity");
  EXPECT_THROW(capture.startCapture(), AudioSourceError);
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture started"), 0u);

  capture.startCapture();  // the server is back
  EXPECT_TRUE(capture.isCapturing());
}

TEST_F(AudioCaptureTest, FailedStopIsLoggedAndStillStops) {
  capture.startCapture();
  source->failNextStop("Bad state");
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(logs.count(LogLevel::error, "Error stopping audio capture: Bad state"), 1u);
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
  EXPECT_EQ(source->stopCount(), 1);
}

TEST_F(AudioCaptureTest, LostServerIsLoggedAndDeliveriesEnd) {
  capture.startCapture();
  ASSERT_TRUE(source->failStream("Connection terminated"));
  EXPECT_EQ(
      logs.count(LogLevel::error, "Audio capture lost the sound server: Connection terminated"),
      1u);
  EXPECT_FALSE(deliverInterleaved(interleavedFloatStereo(), std::vector<float>(960)));
  EXPECT_TRUE(deliveries.empty());
  // Still counted as capturing until the owner stops it, which then works as usual.
  EXPECT_TRUE(capture.isCapturing());
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  capture.startCapture();
  EXPECT_EQ(source->startCount(), 2);
}

TEST_F(AudioCaptureTest, LostServerIsReconnectedWithBackoffAndDeliveriesResume) {
  capture.startCapture();
  source->failNextQuery("Connection refused");  // the first retry finds the server still away
  ASSERT_TRUE(source->failStream("Connection terminated"));
  ASSERT_TRUE(logs.waitFor(LogLevel::info, "Audio capture resumed after 2 attempt(s)", 1,
                           std::chrono::seconds(10)));
  EXPECT_EQ(logs.count(LogLevel::warning,
                       "Audio capture cannot reconnect yet: Connection refused; retrying"),
            1u);
  EXPECT_EQ(source->startCount(), 2);
  EXPECT_TRUE(capture.isCapturing());
  EXPECT_TRUE(deliverInterleaved(interleavedFloatStereo(), std::vector<float>(960, 0.25f)));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].byteCount, 960u * sizeof(float));

  // A second loss is handled the same way; a stop while waiting ends the waiting at once.
  ASSERT_TRUE(source->failStream("Connection terminated"));
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_FALSE(source->isStreaming());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
}

TEST_F(AudioCaptureTest, DestroyingACapturingObjectStopsTheStream) {
  {
    AudioCapture other(source);
    other.startCapture();
    EXPECT_TRUE(source->isStreaming());
  }
  EXPECT_FALSE(source->isStreaming());
}

}  // namespace
}  // namespace orvalith
