#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct OpusDecoder;

namespace orvalith {

class OpusDecodeError : public std::runtime_error {
 public:
  explicit OpusDecodeError(const std::string& description) : std::runtime_error(description) {}
};

// Decodes the host's Opus packets: 48 kHz, stereo, interleaved 16-bit samples out.
class OpusAudioDecoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  OpusAudioDecoder();
  ~OpusAudioDecoder();
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  // The packet's samples (frames * 2 values); throws OpusDecodeError.
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet);
  // Fills one packet's worth of lost audio (packet loss concealment).
  std::vector<std::int16_t> conceal(int frames);

 private:
  struct Deleter {
    void operator()(OpusDecoder* decoder) const;
  };
  std::unique_ptr<OpusDecoder, Deleter> decoder_;
};

}  // namespace orvalith
