#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OpusEncoder;

namespace orvalith {

// A libopus failure with its error code.
class OpusError : public std::exception {
 public:
  enum class Kind { createFailed, encodeFailed };

  static OpusError createFailed(std::int32_t code) { return {Kind::createFailed, code}; }
  static OpusError encodeFailed(std::int32_t code) { return {Kind::encodeFailed, code}; }

  Kind kind() const { return kind_; }
  std::int32_t code() const { return code_; }
  // "Failed to create Opus encoder: {code}" or "Opus encode failed: {code}".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  OpusError(Kind kind, std::int32_t code);

  Kind kind_;
  std::int32_t code_;
  std::string description_;
};

// One libopus encoder for the system audio stream: 48 kHz stereo, 10 ms frames, 128 kbit/s,
// restricted low-delay. Not thread-safe: one stream calls it, one frame after the other.
class OrvalithOpusEncoder {
 public:
  static constexpr std::int32_t kSampleRate = 48000;
  static constexpr std::int32_t kChannels = 2;
  static constexpr int kFrameDurationMs = 10;
  static constexpr int kFrameSamples = kSampleRate / 1000 * kFrameDurationMs;  // per channel
  static constexpr std::size_t kFrameBytes = kFrameSamples * kChannels * sizeof(float);
  static constexpr std::size_t kMaxPacketBytes = 4000;

  // Throws OpusError::createFailed.
  OrvalithOpusEncoder();
  ~OrvalithOpusEncoder();
  OrvalithOpusEncoder(const OrvalithOpusEncoder&) = delete;
  OrvalithOpusEncoder& operator=(const OrvalithOpusEncoder&) = delete;

  // One Opus packet for the first 10 ms (3840 bytes of interleaved stereo floats) of `pcmData`;
  // later bytes are ignored. None for shorter input or when libopus fails.
  std::optional<std::vector<std::uint8_t>> encodeFloat(std::span<const std::byte> pcmData);

 private:
  struct Deleter {
    void operator()(OpusEncoder* encoder) const;
  };
  std::unique_ptr<OpusEncoder, Deleter> encoder_;
};

}  // namespace orvalith
