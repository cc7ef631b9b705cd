/*
 * Wraps one libopus encoder. The constructor creates and tunes it or throws, and the deleter frees
 * it through the owning pointer. encodeFloat turns one 10 ms block of interleaved stereo floats
 * into one packet, and returns none instead of throwing when libopus fails.
 */
#include "media/opus_encoder.h"

#include <fmt/format.h>
#include <opus.h>

#include <array>
#include <cstring>

#include "support/logger.h"

namespace orvalith {

// The message depends only on the kind: any kind other than createFailed reads as an encode
// failure.
OpusError::OpusError(Kind kind, std::int32_t code)
    : kind_(kind),
      code_(code),
      description_(kind == Kind::createFailed
                       ? fmt::format("Failed to create Opus encoder: {}", code)
                       : fmt::format("Opus encode failed: {}", code)) {}

void OrvalithOpusEncoder::Deleter::operator()(OpusEncoder* encoder) const {
  opus_encoder_destroy(encoder);
}

OrvalithOpusEncoder::OrvalithOpusEncoder() {
  int error = OPUS_OK;
  encoder_.reset(
      opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error));
  // A null encoder also throws when the error is still OPUS_OK, and then carries that code.
  if (error != OPUS_OK || !encoder_) throw OpusError::createFailed(error);

  // Settings a libopus build does not take keep their defaults; the stream still works.
  opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(128000));
  opus_encoder_ctl(encoder_.get(), OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(encoder_.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));

  logger().info("Opus encoder initialized: {}Hz, {}ch, {}ms frames (low-delay)", kSampleRate,
                kChannels, kFrameDurationMs);
}

OrvalithOpusEncoder::~OrvalithOpusEncoder() = default;

std::optional<std::vector<std::uint8_t>> OrvalithOpusEncoder::encodeFloat(
    std::span<const std::byte> pcmData) {
  if (!encoder_ || pcmData.size() < kFrameBytes) return std::nullopt;

  // Copied because the caller's bytes carry no float alignment.
  std::array<float, kFrameSamples * kChannels> pcm;
  // Only the first kFrameBytes are read; kFrameSamples counts per channel, so the array holds 480
  // x 2 floats.
  std::memcpy(pcm.data(), pcmData.data(), kFrameBytes);
  std::array<unsigned char, kMaxPacketBytes> packet;
  const opus_int32 length =
      opus_encode_float(encoder_.get(), pcm.data(), kFrameSamples, packet.data(),
                        static_cast<opus_int32>(packet.size()));
  // A negative libopus error code and an empty packet both give none.
  if (length <= 0) return std::nullopt;
  return std::vector<std::uint8_t>(packet.begin(), packet.begin() + length);
}

}  // namespace orvalith
