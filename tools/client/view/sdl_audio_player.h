#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvalith {

// Plays the host's decoded audio (48 kHz, stereo, 16-bit) on the default output through SDL.
// The queue stays short: while more than `kMaxQueuedMs` wait (the host's clock runs ahead of the
// sound card's, or a burst came in), arriving packets are dropped rather than let the delay grow.
class SdlAudioPlayer {
 public:
  static constexpr int kMaxQueuedMs = 50;
  // Playback starts once this much is queued, so that the first packets' jitter is absorbed.
  static constexpr int kStartQueuedMs = 20;

  // SDL's audio subsystem must be initialised. Throws std::runtime_error when no device opens.
  SdlAudioPlayer();
  ~SdlAudioPlayer();
  SdlAudioPlayer(const SdlAudioPlayer&) = delete;
  SdlAudioPlayer& operator=(const SdlAudioPlayer&) = delete;

  void play(std::span<const std::int16_t> interleaved);
  std::uint64_t drops() const { return drops_; }

 private:
  std::uint32_t device_ = 0;
  bool started_ = false;
  std::uint64_t drops_ = 0;
};

}  // namespace orvalith
