/*
 * Wraps one libopus decoder fixed at kSampleRate and kChannels, created in the constructor and
 * freed through Deleter. decode turns each packet into interleaved 16-bit samples, and conceal
 * asks the same decoder to synthesize audio for a lost packet, so both share its internal state
 * and are meant to be called in packet order.
 */
#include "codec/opus_audio_decoder.h"

#include <fmt/format.h>
#include <opus/opus.h>

namespace orvalith {
namespace {

// Frames per channel at 48 kHz: 120 ms × 48 = 5760, so any legal packet fits the buffer decode
// allocates.
constexpr int kMaxFrames = 5760;  // 120 ms, the longest Opus packet

}  // namespace

void OpusAudioDecoder::Deleter::operator()(OpusDecoder* decoder) const {
  opus_decoder_destroy(decoder);
}

OpusAudioDecoder::OpusAudioDecoder() {
  int error = OPUS_OK;
  decoder_.reset(opus_decoder_create(kSampleRate, kChannels, &error));
  // Both the error code and the returned pointer are checked, so a failed create never leaves a
  // null decoder behind.
  if (error != OPUS_OK || !decoder_) {
    throw OpusDecodeError(fmt::format("cannot create the Opus decoder: {}", opus_strerror(error)));
  }
}

OpusAudioDecoder::~OpusAudioDecoder() = default;

std::vector<std::int16_t> OpusAudioDecoder::decode(std::span<const std::uint8_t> packet) {
  // Sized for the longest packet, 5760 × 2 = 11520 values, and trimmed once the real frame count
  // is known.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kMaxFrames) * kChannels);
  const int frames =
      opus_decode(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                  samples.data(), kMaxFrames, 0);
  if (frames < 0)
    throw OpusDecodeError(fmt::format("Opus decoding failed: {}", opus_strerror(frames)));
  // A 20 ms packet gives 960 frames per channel, so 1920 interleaved values remain.
  samples.resize(static_cast<std::size_t>(frames) * kChannels);
  return samples;
}

// `frames` is per channel; a null packet with length 0 makes libopus run its loss concealment.
std::vector<std::int16_t> OpusAudioDecoder::conceal(int frames) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * kChannels);
  const int produced = opus_decode(decoder_.get(), nullptr, 0, samples.data(), frames, 0);
  // A negative result (an error) yields an empty vector here rather than an exception.
  samples.resize(static_cast<std::size_t>(std::max(produced, 0)) * kChannels);
  return samples;
}

}  // namespace orvalith
