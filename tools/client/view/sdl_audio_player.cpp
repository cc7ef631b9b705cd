/*
 * Plays decoded 48 kHz stereo audio through SDL's queue. The constructor opens the default device,
 * which SDL opens paused. play queues each packet and unpauses once the start threshold is queued.
 * After that, whole packets are dropped while the queue is over its limit.
 */
#include "view/sdl_audio_player.h"

#include <SDL2/SDL.h>

#include <stdexcept>

namespace orvalith {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 48 samples times 2 channels times 2 bytes gives 192 bytes per millisecond, so the 50 ms limit is
// 9600 bytes and the 20 ms start is 3840.
constexpr std::uint32_t kBytesPerMs = kRate / 1000 * kChannels * sizeof(std::int16_t);

}  // namespace

SdlAudioPlayer::SdlAudioPlayer() {
  SDL_AudioSpec wanted{};
  wanted.freq = kRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = kChannels;
  wanted.samples = 480;  // 10 ms: the host's packet size
  device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device_ == 0) {
    throw std::runtime_error(std::string("cannot open an audio output: ") + SDL_GetError());
  }
}

SdlAudioPlayer::~SdlAudioPlayer() { SDL_CloseAudioDevice(device_); }

void SdlAudioPlayer::play(std::span<const std::int16_t> interleaved) {
  if (started_ && SDL_GetQueuedAudioSize(device_) > kMaxQueuedMs * kBytesPerMs) {
    ++drops_;
    return;
  }
  SDL_QueueAudio(device_, interleaved.data(), static_cast<std::uint32_t>(interleaved.size_bytes()));
  if (!started_ && SDL_GetQueuedAudioSize(device_) >= kStartQueuedMs * kBytesPerMs) {
    SDL_PauseAudioDevice(device_, 0);
    started_ = true;
  }
}

}  // namespace orvalith
