#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_source.h"

namespace orvalith {

// A scripted audio source for unit tests. Blocks are delivered by `deliver` on the caller's
// thread, which stands in for the capture thread. Thread-safe.
class FakeAudioSource final : public AudioSource {
 public:
  FakeAudioSource() = default;
  FakeAudioSource(const FakeAudioSource&) = delete;
  FakeAudioSource& operator=(const FakeAudioSource&) = delete;

  // What `systemAudioSourceName` answers; none plays a server without an output.
  void setSystemAudioSourceName(std::optional<std::string> name);
  // The next query, start or stop throws AudioSourceError with this description.
  void failNextQuery(std::string description);
  void failNextStart(std::string description);
  void failNextStop(std::string description);

  // Hands `block` to the running stream; false when none runs.
  bool deliver(const AudioBlock& block);
  // Ends the running stream as a vanished server would; false when none runs.
  bool failStream(const std::string& description);

  int startCount() const;
  int stopCount() const;
  bool isStreaming() const;
  std::optional<AudioStreamConfiguration> lastConfiguration() const;

  // AudioSource:
  std::optional<std::string> systemAudioSourceName() override;
  std::unique_ptr<AudioStream> startStream(const AudioStreamConfiguration& configuration,
                                           AudioStreamCallbacks callbacks) override;

 private:
  class Stream;
  struct State {
    std::mutex mutex;
    std::optional<std::string> sourceName = "fake_sink.monitor";
    std::optional<std::string> queryFailure;
    std::optional<std::string> startFailure;
    std::optional<std::string> stopFailure;
    std::optional<AudioStreamConfiguration> lastConfiguration;
    // Held by the running stream's owner; the fake keeps a copy to deliver through.
    std::shared_ptr<AudioStreamCallbacks> callbacks;
    int starts = 0;
    int stops = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvalith
