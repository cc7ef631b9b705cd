/*
 * Records the system audio through an AudioSource stream and keeps recording when the sound server
 * goes away and comes back. startCapture opens the first stream and starts a reconnect thread. The
 * stream's failure callback sets lost_ and wakes that thread, which drops the dead stream and
 * reopens with growing delays. stopCapture sets stopping_, joins the thread, and only then stops
 * whatever stream is current. Blocks go from the stream's own thread through deliver to
 * onAudioData without taking mutex_.
 */
#include "media/audio_capture.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith {

AudioCapture::AudioCapture(std::shared_ptr<AudioSource> source) : source_(std::move(source)) {
  assert(source_);
}

AudioCapture::~AudioCapture() { stopCapture(); }

void AudioCapture::startCapture() {
  if (isCapturing_) return;
  // May throw before any state changes, which leaves the capture stopped with no thread started.
  std::unique_ptr<AudioStream> stream = openStream();
  if (!stream) {
    logger().error("No display found for audio capture");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
    lost_ = false;
    stopping_ = false;
  }
  isCapturing_ = true;
  // The thread waits on wake_ from the moment it starts, so it picks up any later failure of the
  // first stream through lost_.
  reconnector_ = std::thread([this] {
    nameThisThread("orv-audio-retry");
    reconnectWhenLost();
  });
  logger().info("Audio capture started (48kHz stereo)");
}

std::unique_ptr<AudioStream> AudioCapture::openStream() {
  std::optional<std::string> sourceName = source_->systemAudioSourceName();
  if (!sourceName) return nullptr;

  AudioStreamConfiguration configuration;
  configuration.sourceName = std::move(*sourceName);
  configuration.sampleRate = kSampleRate;
  configuration.channelCount = kChannelCount;
  configuration.fragmentDuration = kFragmentDuration;

  // Reset for every new stream, so the first block of each stream logs its format once.
  hasLoggedFormat_ = false;
  AudioStreamCallbacks callbacks;
  callbacks.onBlock = [this](const AudioBlock& block) { deliver(block); };
  callbacks.onFailure = [this](const AudioSourceError& error) {
    logger().error("Audio capture lost the sound server: {}; reconnecting", error.description());
    {
      std::lock_guard lock(mutex_);
      lost_ = true;
    }
    wake_.notify_all();
  };
  return source_->startStream(configuration, std::move(callbacks));
}

void AudioCapture::reconnectWhenLost() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return lost_ || stopping_; });
    if (stopping_) return;
    // Cleared before the next stream starts: its own failure, however early, counts again.
    lost_ = false;
    // The dead stream is destroyed outside the lock, because its teardown may wait for its failure
    // callback, and that callback takes mutex_.
    std::unique_ptr<AudioStream> dead = std::move(stream_);
    lock.unlock();
    dead.reset();  // ended already: this only releases its connection and thread

    std::unique_ptr<AudioStream> fresh;
    std::chrono::milliseconds delay = kFirstRetryDelay;
    int attempts = 0;
    while (!fresh) {
      lock.lock();
      // The wait also serves as a sleep that can be cut short: a stop ends the delay early and
      // ends the thread.
      if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
      lock.unlock();
      ++attempts;
      // Kept when openStream returns null without throwing.
      std::string failure = "the server has no output to record";
      try {
        fresh = openStream();
      } catch (const AudioSourceError& error) {
        failure = error.description();
      }
      if (!fresh) {
        // Once at warning level; the retries that follow would only repeat it.
        if (attempts == 1) {
          logger().warning("Audio capture cannot reconnect yet: {}; retrying", failure);
        } else {
          logger().debug("Audio reconnect attempt {} failed: {}", attempts, failure);
        }
        // The delays run 250, 500, 1000 and 2000 ms, then 4000 ms for every later attempt.
        delay = std::min(delay * 2, kMaxRetryDelay);
      }
    }

    lock.lock();
    // A stop can arrive while openStream runs. In that case the new stream is dropped instead of
    // stored.
    if (stopping_) {
      lock.unlock();
      fresh.reset();  // outside the lock: its teardown may wait for its failure callback
      return;
    }
    stream_ = std::move(fresh);
    logger().info("Audio capture resumed after {} attempt(s)", attempts);
  }
}

void AudioCapture::stopCapture() {
  if (!isCapturing_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before stream_ is taken, so the reconnect thread cannot install a new stream after this
  // point.
  if (reconnector_.joinable()) reconnector_.join();
  std::unique_ptr<AudioStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
  }
  if (stream) {
    try {
      // Errors from stop are logged and not rethrown, which is what keeps stopCapture from
      // throwing.
      stream->stop();
    } catch (const AudioSourceError& error) {
      logger().error("Error stopping audio capture: {}", error.description());
    }
  }
  stream.reset();
  isCapturing_ = false;
  logger().info("Audio capture stopped");
}

void AudioCapture::deliver(const AudioBlock& block) {
  const AudioFormat& format = block.format;
  // exchange lets only the first block of each stream log the format, even if two deliveries
  // overlap.
  if (!hasLoggedFormat_.exchange(true)) logFormat(format);

  // Empty blocks are dropped silently, and so is all audio while the handler is unset.
  if (block.frameCount == 0 || block.interleaved.empty() || !onAudioData) return;
  onAudioData(block.interleaved, static_cast<int>(format.sampleRate), format.channels);
}

void AudioCapture::logFormat(const AudioFormat& format) {
  // Whole rates keep their ".0" so the line always shows a floating-point rate.
  const double rate = format.sampleRate;
  // 48000 prints as 48000.0, while 44100.5 prints as 44100.5.
  const std::string rateText =
      rate == std::trunc(rate) ? fmt::format("{:.1f}", rate) : fmt::format("{}", rate);
  logger().info("Audio format: rate={}Hz, ch={}, bits={}, float={}, bytesPerFrame={}", rateText,
                format.channels, format.bitsPerSample, format.isFloat, format.bytesPerFrame);
}

}  // namespace orvalith
