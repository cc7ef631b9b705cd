#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "media/audio_source.h"

namespace orvalith {

// Captures everything the desktop plays at 48 kHz stereo and hands each delivered block to
// `onAudioData` as interleaved 32-bit float samples (native byte order). One at a time per host.
//
// `startCapture` and `stopCapture` block on the sound server for a few milliseconds: call them
// from one task at a time, off the main thread and the event loops.
class AudioCapture {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannelCount = 2;
  // Small fragments keep the delay from the speakers to the headset low.
  static constexpr std::chrono::milliseconds kFragmentDuration{10};

  // `source` must not be null.
  explicit AudioCapture(std::shared_ptr<AudioSource> source);
  // Stops a running capture.
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Starts recording the system audio. Does nothing when already capturing. When the server has no
  // output to record, logs an error and returns without capturing. Throws AudioSourceError when
  // the server cannot be reached or refuses the stream; the capture stays stopped.
  void startCapture();
  // Does nothing when not capturing. Never throws.
  void stopCapture();

  // True between a successful start and the stop, also after the server went away meanwhile.
  bool isCapturing() const { return isCapturing_; }

  // Receives every block (bytes valid during the call only, sample rate, channel count) on the
  // capture thread, one block at a time. Set before `startCapture`; unset drops the audio.
  std::function<void(std::span<const std::byte> bytes, int sampleRate, int channelCount)>
      onAudioData;

 private:
  void deliver(const AudioBlock& block);
  void deliverNonInterleaved(const AudioBlock& block, int sampleRate);
  void logFormat(const AudioFormat& format);

  std::shared_ptr<AudioSource> source_;
  std::unique_ptr<AudioStream> stream_;
  bool isCapturing_ = false;
  // Cleared before each stream starts, then touched only by its capture thread.
  std::atomic<bool> hasLoggedFormat_ = false;
  // Capture thread only: interleaved output of planar blocks, reused from block to block.
  std::vector<float> interleaved_;
};

}  // namespace orvalith
