/*
 * Tests OrvalithOpusEncoder, which takes one 10 ms frame of interleaved stereo float audio at 48
 * kHz as bytes (960 floats, 3840 bytes) and returns a packet, or nothing for shorter input. The
 * tests check that bytes past the first frame are ignored, the packet's header fields, small
 * packets for silence, and a full decode with libopus that must match the input after a fixed
 * delay. They also check the configuration log line and the error descriptions.
 */
#include "media/opus_encoder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "log_watcher.h"

namespace orvalith {
namespace {

constexpr int kRate = 48000;
// 480 stereo frames of two floats each make 960 floats, which is 10 ms at 48 kHz.
constexpr std::size_t kFrameFloats = 960;

// Interleaved stereo: a 440 Hz tone on the left, a 200 Hz to 4 kHz sweep on the right (its
// correlation has one clear peak, which pins down the codec delay).
std::vector<float> toneAndSweep(std::size_t frames) {
  std::vector<float> samples(frames * 2);
  const double duration = static_cast<double>(frames) / kRate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
    // The phase's derivative gives a frequency of 200 + 3800 t / duration Hz, which rises linearly
    // from 200 Hz to 4 kHz.
    const double phase = 2 * std::numbers::pi * (200 * t + (4000 - 200) * t * t / (2 * duration));
    samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
  }
  return samples;
}

std::span<const std::byte> bytesOf(std::span<const float> samples) {
  return std::as_bytes(samples);
}

TEST(OrvalithOpusEncoder, EncodesExactlyTheFirstTenMillisecondsOfItsInput) {
  OrvalithOpusEncoder encoder;
  const std::vector<float> audio = toneAndSweep(960);
  const auto all = bytesOf(audio);

  EXPECT_FALSE(encoder.encodeFloat({}));
  // 3839 bytes is one byte short of a frame of 960 * 4.
  EXPECT_FALSE(encoder.encodeFloat(all.first(3839)));

  // Two fresh encoders fed the same first frame must agree; extra bytes change nothing.
  OrvalithOpusEncoder reference;
  const auto packet = encoder.encodeFloat(all.first(3840));
  // 7680 bytes hold two frames, yet only the first may be encoded, so both packets must be equal.
  const auto fromTwoFrames = reference.encodeFloat(all.first(7680));
  ASSERT_TRUE(packet);
  ASSERT_TRUE(fromTwoFrames);
  EXPECT_GT(packet->size(), 3u);
  EXPECT_LE(packet->size(), OrvalithOpusEncoder::kMaxPacketBytes);
  EXPECT_EQ(*packet, *fromTwoFrames);
}

TEST(OrvalithOpusEncoder, PacketsAreTenMillisecondStereoFullbandLowDelay) {
  OrvalithOpusEncoder encoder;
  const std::vector<float> audio = toneAndSweep(480);
  const auto packet = encoder.encodeFloat(bytesOf(audio));
  ASSERT_TRUE(packet);
  EXPECT_EQ(opus_packet_get_nb_channels(packet->data()), 2);
  // 480 samples at 48 kHz are 10 ms.
  EXPECT_EQ(opus_packet_get_samples_per_frame(packet->data(), kRate), 480);
  EXPECT_EQ(opus_packet_get_bandwidth(packet->data()), OPUS_BANDWIDTH_FULLBAND);
  // Restricted low-delay never leaves the CELT layer: TOC configurations 16 to 31.
  EXPECT_GE((*packet)[0] >> 3, 16);
}

TEST(OrvalithOpusEncoder, SilenceBecomesAShortPacket) {
  OrvalithOpusEncoder encoder;
  const std::vector<float> silence(kFrameFloats, 0.0f);
  for (int frame = 0; frame < 3; ++frame) {
    const auto packet = encoder.encodeFloat(bytesOf(silence));
    ASSERT_TRUE(packet) << frame;
    EXPECT_GE(packet->size(), 1u);
    EXPECT_LE(packet->size(), 8u);
  }
}

TEST(OrvalithOpusEncoder, DecodedToneMatchesTheInputAfterTheCodecDelay) {
  constexpr std::size_t kFrames = 100;  // one second
  const std::vector<float> input = toneAndSweep(kFrames * 480);
  OrvalithOpusEncoder encoder;

  int error = 0;
  std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder(
      opus_decoder_create(kRate, 2, &error), &opus_decoder_destroy);
  ASSERT_EQ(error, OPUS_OK);

  std::vector<float> output;
  std::size_t totalBytes = 0;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    const auto packet =
        encoder.encodeFloat(bytesOf(std::span(input).subspan(frame * kFrameFloats, kFrameFloats)));
    ASSERT_TRUE(packet) << frame;
    totalBytes += packet->size();
    float decoded[kFrameFloats];
    // The decoder returns the samples per channel, which must be the full 480, with forward error
    // correction off.
    ASSERT_EQ(opus_decode_float(decoder.get(), packet->data(),
                                static_cast<opus_int32>(packet->size()), decoded, 480, 0),
              480);
    output.insert(output.end(), decoded, decoded + kFrameFloats);
  }
  // 128 kbit/s is 160 bytes per 10 ms; a variable rate stays in its neighbourhood.
  EXPECT_GT(totalBytes / kFrames, 80u);
  EXPECT_LT(totalBytes / kFrames, 240u);

  // Normalised correlation of one channel, with the output lagging the input by `lag` samples,
  // past the first 50 ms of warm-up.
  auto correlation = [&](int channel, std::size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    // Starts at stereo frame 2400, which is 50 ms, and sums only while the lagged index stays
    // inside the signal.
    for (std::size_t i = 2400; i + lag < kFrames * 480; ++i) {
      const double x = input[2 * i + static_cast<std::size_t>(channel)];
      const double y = output[2 * (i + lag) + static_cast<std::size_t>(channel)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    return xy / std::sqrt(xx * yy);
  };
  std::size_t delay = 0;
  // Searches lags of up to 10 ms on the right channel, which holds the sweep. Only a strictly
  // higher correlation moves delay.
  for (std::size_t lag = 1; lag <= 480; ++lag) {
    if (correlation(1, lag) > correlation(1, delay)) delay = lag;
  }
  EXPECT_EQ(delay, 120u);  // 2.5 ms: the look-ahead of the restricted low-delay mode
  EXPECT_GT(correlation(0, delay), 0.9);
  EXPECT_GT(correlation(1, delay), 0.9);
}

TEST(OrvalithOpusEncoder, LogsItsConfigurationOnce) {
  // The watcher is made before the encoder, so it counts the record written on construction.
  testing::LogWatcher logs;
  OrvalithOpusEncoder encoder;
  EXPECT_EQ(
      logs.count(LogLevel::info, "Opus encoder initialized: 48000Hz, 2ch, 10ms frames (low-delay)"),
      1u);
}

TEST(OpusError, DescriptionsCarryTheLibopusCode) {
  const OpusError created = OpusError::createFailed(-1);
  EXPECT_EQ(created.kind(), OpusError::Kind::createFailed);
  EXPECT_EQ(created.code(), -1);
  EXPECT_EQ(created.description(), "Failed to create Opus encoder: -1");
  EXPECT_STREQ(created.what(), "Failed to create Opus encoder: -1");
  // In libopus, OPUS_BUFFER_TOO_SMALL is -2.
  EXPECT_EQ(OpusError::encodeFailed(OPUS_BUFFER_TOO_SMALL).description(), "Opus encode failed: -2");
}

}  // namespace
}  // namespace orvalith
