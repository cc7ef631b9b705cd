#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/audio_source.h"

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

  // True between a successful start and the stop, also while the server is away and the capture
  // waits to reconnect.
  bool isCapturing() const { return isCapturing_; }

  // When the server goes away mid-capture, a new stream is tried after these delays, doubling
  // from the first to the last, which then repeats until the server is back or the capture stops.
  static constexpr std::chrono::milliseconds kFirstRetryDelay{250};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{4000};

  // Receives every block (bytes valid during the call only, sample rate, channel count) on the
  // capture thread, one block at a time. Set before `startCapture`; unset drops the audio.
  std::function<void(std::span<const std::byte> bytes, int sampleRate, int channelCount)>
      onAudioData;

 private:
  // A recording of the system audio, or null when the server has no output. Throws
  // AudioSourceError.
  std::unique_ptr<AudioStream> openStream();
  // The reconnect thread: waits for a lost server and brings the recording back.
  void reconnectWhenLost();
  void deliver(const AudioBlock& block);
  void logFormat(const AudioFormat& format);

  std::shared_ptr<AudioSource> source_;
  bool isCapturing_ = false;  // owner only
  // Guards the three fields below. Never held while calling into a stream (its failure callback
  // takes it on the server's thread) and never taken on the delivery path.
  std::mutex mutex_;
  std::unique_ptr<AudioStream> stream_;
  bool lost_ = false;      // the stream's server went away; the reconnect thread replaces it
  bool stopping_ = false;  // the owner stops: the reconnect thread ends
  std::condition_variable wake_;
  std::thread reconnector_;
  // Cleared before each stream starts, then touched only by its capture thread.
  std::atomic<bool> hasLoggedFormat_ = false;
};

}  // namespace orvalith
