#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalith {

// A failure of the sound server or of one of its streams.
class AudioSourceError : public std::runtime_error {
 public:
  explicit AudioSourceError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

// How the samples of a delivered block are laid out; channels are always interleaved.
struct AudioFormat {
  double sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  bool isFloat = false;
  int bytesPerFrame = 0;  // one sample of every channel
};

// One block of captured audio, valid only during the delivery call.
struct AudioBlock {
  AudioFormat format;
  std::size_t frameCount = 0;
  std::span<const std::byte> interleaved;
};

struct AudioStreamConfiguration {
  std::string sourceName;
  int sampleRate = 48000;
  int channelCount = 2;
  // How much audio the server collects before it delivers: small keeps the delay small.
  std::chrono::microseconds fragmentDuration{10000};
};

struct AudioStreamCallbacks {
  // Every block, in order, on the source's capture thread.
  std::function<void(const AudioBlock&)> onBlock;
  // Once, on the capture thread, when the stream ends without being asked to (server gone).
  // No block follows.
  std::function<void(const AudioSourceError&)> onFailure;
};

struct AudioLatency {
  // The source's own delay plus what waits in the stream's buffer for delivery.
  std::chrono::microseconds current{0};
  // The delay the server set the source up for on this stream's request.
  std::chrono::microseconds configured{0};
};

// A running recording. Destroying it stops it.
class AudioStream {
 public:
  virtual ~AudioStream() = default;

  // Stops the deliveries and waits until none is in progress; no callback runs after it returns.
  // Must not be called from a callback. Throws AudioSourceError when the server reports a failure;
  // the stream is stopped all the same.
  virtual void stop() = 0;

  // The capture delay as the server reports it now; none once the stream has ended.
  virtual std::optional<AudioLatency> latency() = 0;
};

// The desktop's sound server: what the system plays, recorded.
class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // The source that carries everything the desktop plays (the default output's monitor), or none
  // when the server has no output. Throws AudioSourceError when the server cannot be reached.
  virtual std::optional<std::string> systemAudioSourceName() = 0;

  // Starts recording and returns once the server accepted the stream. Throws AudioSourceError.
  virtual std::unique_ptr<AudioStream> startStream(const AudioStreamConfiguration& configuration,
                                                   AudioStreamCallbacks callbacks) = 0;
};

}  // namespace orvalith
