/*
 * A test audio source whose state sits in one mutex-guarded State, shared by the source and every
 * stream it returns. startStream stores the callbacks, and deliver and failStream copy them under
 * the lock but call out only after releasing it, so a callback may call back into the fake.
 * Stopping or destroying a stream clears the callbacks and counts one stop. The failNext methods
 * arm a one-shot error that the next matching call consumes.
 */
#include "platform/fake/fake_audio_source.h"

#include <utility>

namespace orvalith {

class FakeAudioSource::Stream final : public AudioStream {
 public:
  explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Destroying a stream counts as a stop, since the interface promises that destruction stops it.
  ~Stream() override { end(); }

  void stop() override {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(state_->mutex);
      // The armed failure is taken before ending, so the stream still stops and is counted when
      // stop throws.
      failure = std::exchange(state_->stopFailure, std::nullopt);
    }
    end();
    if (failure) throw AudioSourceError(*failure);
  }

  std::optional<AudioLatency> latency() override {
    return AudioLatency{std::chrono::microseconds(10000), std::chrono::microseconds(10000)};
  }

 private:
  void end() {
    std::lock_guard lock(state_->mutex);
    // `stopped_` makes stop followed by the destructor count as one stop, not two.
    if (!stopped_) ++state_->stops;
    stopped_ = true;
    state_->callbacks.reset();
  }

  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

void FakeAudioSource::setSystemAudioSourceName(std::optional<std::string> name) {
  std::lock_guard lock(state_->mutex);
  state_->sourceName = std::move(name);
}

void FakeAudioSource::failNextQuery(std::string description) {
  std::lock_guard lock(state_->mutex);
  state_->queryFailure = std::move(description);
}

void FakeAudioSource::failNextStart(std::string description) {
  std::lock_guard lock(state_->mutex);
  state_->startFailure = std::move(description);
}

void FakeAudioSource::failNextStop(std::string description) {
  std::lock_guard lock(state_->mutex);
  state_->stopFailure = std::move(description);
}

bool FakeAudioSource::deliver(const AudioBlock& block) {
  std::shared_ptr<AudioStreamCallbacks> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // Copying the shared_ptr keeps the callbacks alive during the call even if the stream ends on
    // another thread.
    callbacks = state_->callbacks;
  }
  if (!callbacks) return false;
  if (callbacks->onBlock) callbacks->onBlock(block);
  return true;
}

bool FakeAudioSource::failStream(const std::string& description) {
  std::shared_ptr<AudioStreamCallbacks> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // Taking the callbacks out ends streaming before onFailure runs, so a later deliver or
    // failStream returns false.
    callbacks = std::exchange(state_->callbacks, nullptr);
  }
  if (!callbacks) return false;
  if (callbacks->onFailure) callbacks->onFailure(AudioSourceError(description));
  return true;
}

int FakeAudioSource::startCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->starts;
}

int FakeAudioSource::stopCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->stops;
}

bool FakeAudioSource::isStreaming() const {
  std::lock_guard lock(state_->mutex);
  return state_->callbacks != nullptr;
}

std::optional<AudioStreamConfiguration> FakeAudioSource::lastConfiguration() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastConfiguration;
}

std::optional<std::string> FakeAudioSource::systemAudioSourceName() {
  std::lock_guard lock(state_->mutex);
  // Exchanging with nullopt disarms the failure, so only the next query throws.
  if (auto failure = std::exchange(state_->queryFailure, std::nullopt)) {
    throw AudioSourceError(*failure);
  }
  return state_->sourceName;
}

std::unique_ptr<AudioStream> FakeAudioSource::startStream(
    const AudioStreamConfiguration& configuration, AudioStreamCallbacks callbacks) {
  std::lock_guard lock(state_->mutex);
  if (auto failure = std::exchange(state_->startFailure, std::nullopt)) {
    throw AudioSourceError(*failure);
  }
  ++state_->starts;
  state_->lastConfiguration = configuration;
  // Shared, so deliver can hold its own copy outside the lock.
  state_->callbacks = std::make_shared<AudioStreamCallbacks>(std::move(callbacks));
  return std::make_unique<Stream>(state_);
}

}  // namespace orvalith
