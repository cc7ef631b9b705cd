/*
 * Tests AudioCapture over FakeAudioSource. The fixture's onAudioData callback copies each
 * delivered byte span into floats, together with the reported rate and channel count, and a
 * LogWatcher counts log lines by level and text. The tests cover the stream configuration chosen
 * at start, the dropping of empty blocks, and the unchanged pass-through of interleaved float
 * samples. They also cover format logging once per start, repeated and impossible starts, errors
 * at start and stop, a lost sound server with and without a successful reconnect, and stopping on
 * destruction.
 */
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
  // Keeps the raw span size so byte totals can be checked apart from the float count.
  std::size_t byteCount = 0;
};

// Fields in the order the format log line prints them: rate, channels, bits, float flag and bytes
// per frame, with 8 = 2 channels × 4-byte floats.
AudioFormat interleavedFloatStereo() { return {48000.0, 2, 32, true, 8}; }

// Distinct values make a dropped, reordered or altered sample visible; ramp(4, 1, 1) is 1, 2, 3,
// 4.
std::vector<float> ramp(std::size_t count, float start, float step) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

class AudioCaptureTest : public ::testing::Test {
 protected:
  AudioCaptureTest() {
    capture.onAudioData = [this](std::span<const std::byte> bytes, int rate, int channels) {
      // The float count is bytes.size() / sizeof(float), so a trailing partial float is left out,
      // and the memcpy copies only that many bytes.
      Delivery delivery{std::vector<float>(bytes.size() / sizeof(float)), rate, channels,
                        bytes.size()};
      std::memcpy(delivery.samples.data(), bytes.data(), delivery.samples.size() * sizeof(float));
      deliveries.push_back(std::move(delivery));
    };
  }

  bool deliverInterleaved(const AudioFormat& format, const std::vector<float>& samples) {
    AudioBlock block;
    block.format = format;
    // Frames are the sample count divided by the channels: 960 samples in stereo give 480 frames.
    block.frameCount = samples.size() / static_cast<std::size_t>(format.channels);
    block.interleaved = std::as_bytes(std::span(samples));
    // Returns the fake source's answer, which is false once its stream has failed.
    return source->deliver(block);
  }

  // Declared first so it is built before capture and sees every line capture logs, including those
  // at its destruction.
  LogWatcher logs;
  std::shared_ptr<FakeAudioSource> source = std::make_shared<FakeAudioSource>();
  // Built after source, which it is given. Members are destroyed in reverse, so capture goes
  // before source and logs.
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
  // At 48 kHz a 10 ms fragment is 480 frames.
  EXPECT_EQ(configuration->fragmentDuration, std::chrono::milliseconds(10));
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture started (48kHz stereo)"), 1u);

  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_FALSE(source->isStreaming());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
}

TEST_F(AudioCaptureTest, BlocksWithoutFramesOrBytesDeliverNothing) {
  capture.startCapture();
  const auto samples = ramp(16, 1, 1);

  AudioBlock noFrames;
  noFrames.format = interleavedFloatStereo();
  noFrames.interleaved = std::as_bytes(std::span(samples));
  AudioBlock noBytes;
  noBytes.format = interleavedFloatStereo();
  noBytes.frameCount = 8;
  // The source accepts both blocks, but capture forwards neither: one has no frame count and the
  // other no bytes.
  for (const AudioBlock& block : {noFrames, noBytes}) ASSERT_TRUE(source->deliver(block));
  EXPECT_TRUE(deliveries.empty());

  // The same samples with a frame count do arrive, so the earlier blocks were dropped for being
  // empty.
  ASSERT_TRUE(deliverInterleaved(interleavedFloatStereo(), samples));
  EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(AudioCaptureTest, InterleavedBlockPassesUnchangedWithItsChannelCount) {
  capture.startCapture();
  const auto samples = ramp(960, 0.25f, 0.001f);
  ASSERT_TRUE(deliverInterleaved(interleavedFloatStereo(), samples));
  AudioFormat quad = interleavedFloatStereo();
  quad.channels = 4;
  quad.sampleRate = 44100.9;
  ASSERT_TRUE(deliverInterleaved(quad, samples));

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].samples, samples);
  EXPECT_EQ(deliveries[0].channelCount, 2);
  EXPECT_EQ(deliveries[0].sampleRate, 48000);
  EXPECT_EQ(deliveries[1].channelCount, 4);
  // 44100.9 becomes 44100, not 44101.
  EXPECT_EQ(deliveries[1].sampleRate, 44100);  // truncated
}

TEST_F(AudioCaptureTest, FormatLineIsLoggedOncePerStart) {
  const std::vector<float> samples(960, 0.0f);
  capture.startCapture();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(deliverInterleaved(interleavedFloatStereo(), samples));
  EXPECT_EQ(logs.count(LogLevel::info,
                       "Audio format: rate=48000.0Hz, ch=2, bits=32, float=true, bytesPerFrame=8"),
            1u);

  // The next start logs the format its own stream delivers.
  capture.stopCapture();
  capture.startCapture();
  const AudioFormat mono{44100.0, 1, 32, true, 4};
  ASSERT_TRUE(deliverInterleaved(mono, samples));
  // The prefix matches both starts' format lines, one for each start.
  EXPECT_EQ(logs.count(LogLevel::info, "Audio format: "), 2u);
  EXPECT_EQ(logs.count(LogLevel::info,
                       "Audio format: rate=44100.0Hz, ch=1, bits=32, float=true, bytesPerFrame=4"),
            1u);
}

TEST_F(AudioCaptureTest, SecondStartCreatesNoSecondStream) {
  capture.startCapture();
  // The second start while running neither starts the source again nor logs again.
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
  // After a start that found no output, stopping has nothing to undo.
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 0u);
}

TEST_F(AudioCaptureTest, ServerFailuresAtStartAreThrownAndLeaveItStopped) {
  // Each fail* call affects only the next query or start, which is why the third start succeeds.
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
  // The stop error is logged, yet the state is cleared and the source was asked to stop exactly
  // once.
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
  // After the stream failure the source refuses deliveries, so nothing reaches onAudioData.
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
  // Armed before the stream fails, so the first reconnect attempt's query fails, logs the warning,
  // and the second attempt succeeds.
  source->failNextQuery("Connection refused");  // the first retry finds the server still away
  ASSERT_TRUE(source->failStream("Connection terminated"));
  // Reconnection runs on its own with a backoff delay, hence the wait of up to ten seconds for the
  // resume line.
  ASSERT_TRUE(logs.waitFor(LogLevel::info, "Audio capture resumed after 2 attempt(s)", 1,
                           std::chrono::seconds(10)));
  EXPECT_EQ(logs.count(LogLevel::warning,
                       "Audio capture cannot reconnect yet: Connection refused; retrying"),
            1u);
  // One start at the beginning and one by the successful reconnect.
  EXPECT_EQ(source->startCount(), 2);
  EXPECT_TRUE(capture.isCapturing());
  EXPECT_TRUE(deliverInterleaved(interleavedFloatStereo(), std::vector<float>(960, 0.25f)));
  ASSERT_EQ(deliveries.size(), 1u);
  // 960 floats × 4 bytes = 3840 bytes.
  EXPECT_EQ(deliveries[0].byteCount, 960u * sizeof(float));

  // A second loss is handled the same way; a stop while waiting ends the waiting at once.
  ASSERT_TRUE(source->failStream("Connection terminated"));
  // Stopping while the reconnect waits must end it, leaving the source not streaming and one stop
  // logged.
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_FALSE(source->isStreaming());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
}

TEST_F(AudioCaptureTest, DestroyingACapturingObjectStopsTheStream) {
  {
    // Shares the fixture's source, so its destructor's stop shows in source->isStreaming().
    AudioCapture other(source);
    other.startCapture();
    EXPECT_TRUE(source->isStreaming());
  }
  EXPECT_FALSE(source->isStreaming());
}

}  // namespace
}  // namespace orvalith
