#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio_source.h"

namespace orvalith {

// The desktop's sound through PulseAudio (or PipeWire's pulse server): the monitor of the default
// sink, recorded as interleaved float32 little-endian. Each stream has its own connection and
// mainloop thread, which is the capture thread its callbacks run on.
class PulseAudioSource final : public AudioSource {
 public:
  // `server` as libpulse takes it ("unix:/run/.../native"); empty: PULSE_SERVER, then the
  // user's server.
  explicit PulseAudioSource(std::string server = {}) : server_(std::move(server)) {}
  PulseAudioSource(const PulseAudioSource&) = delete;
  PulseAudioSource& operator=(const PulseAudioSource&) = delete;

  // AudioSource:
  std::optional<std::string> systemAudioSourceName() override;
  std::unique_ptr<AudioStream> startStream(const AudioStreamConfiguration& configuration,
                                           AudioStreamCallbacks callbacks) override;

 private:
  std::string server_;
};

}  // namespace orvalith
