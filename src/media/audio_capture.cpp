#include "media/audio_capture.h"

#include <cassert>
#include <cmath>
#include <string>

#include "media/planar_audio.h"
#include "support/logger.h"

namespace orvalith {

AudioCapture::AudioCapture(std::shared_ptr<AudioSource> source) : source_(std::move(source)) {
  assert(source_);
}

AudioCapture::~AudioCapture() { stopCapture(); }

void AudioCapture::startCapture() {
  if (isCapturing_) return;

  std::optional<std::string> sourceName = source_->systemAudioSourceName();
  if (!sourceName) {
    logger().error("No display found for audio capture");
    return;
  }

  AudioStreamConfiguration configuration;
  configuration.sourceName = std::move(*sourceName);
  configuration.sampleRate = kSampleRate;
  configuration.channelCount = kChannelCount;
  configuration.fragmentDuration = kFragmentDuration;

  hasLoggedFormat_ = false;
  AudioStreamCallbacks callbacks;
  callbacks.onBlock = [this](const AudioBlock& block) { deliver(block); };
  callbacks.onFailure = [](const AudioSourceError& error) {
    logger().error("Audio capture lost the sound server: {}", error.description());
  };
  stream_ = source_->startStream(configuration, std::move(callbacks));
  isCapturing_ = true;
  logger().info("Audio capture started (48kHz stereo)");
}

void AudioCapture::stopCapture() {
  if (!isCapturing_ || !stream_) return;
  try {
    stream_->stop();
  } catch (const AudioSourceError& error) {
    logger().error("Error stopping audio capture: {}", error.description());
  }
  stream_.reset();
  isCapturing_ = false;
  logger().info("Audio capture stopped");
}

void AudioCapture::deliver(const AudioBlock& block) {
  const AudioFormat& format = block.format;
  if (!hasLoggedFormat_.exchange(true)) logFormat(format);

  const int sampleRate = static_cast<int>(format.sampleRate);
  if (block.frameCount == 0) return;

  if (format.isNonInterleaved) {
    deliverNonInterleaved(block, sampleRate);
    return;
  }
  if (!block.interleaved.empty() && onAudioData) {
    onAudioData(block.interleaved, sampleRate, format.channelsPerFrame);
  }
}

void AudioCapture::deliverNonInterleaved(const AudioBlock& block, int sampleRate) {
  const auto& planes = block.planes;
  if (block.format.channelsPerFrame >= 2 && planes.size() >= 2) {
    // Further channels are dropped: the stream to the headset is stereo.
    if (planes[0].empty() || planes[1].empty()) return;
    interleaveStereo(planes[0], planes[1], block.frameCount, interleaved_);
    if (onAudioData)
      onAudioData(std::as_bytes(std::span<const float>(interleaved_)), sampleRate, 2);
    return;
  }
  if (!planes.empty() && !planes[0].empty() && onAudioData) onAudioData(planes[0], sampleRate, 1);
}

void AudioCapture::logFormat(const AudioFormat& format) {
  // Whole rates keep their ".0" so the line always shows a floating-point rate.
  const double rate = format.sampleRate;
  const std::string rateText =
      rate == std::trunc(rate) ? fmt::format("{:.1f}", rate) : fmt::format("{}", rate);
  logger().info(
      "SCK Audio format: rate={}Hz, ch={}, bits={}, float={}, nonInterleaved={}, packed={}, "
      "bytesPerFrame={}, bytesPerPacket={}",
      rateText, format.channelsPerFrame, format.bitsPerChannel, format.isFloat,
      format.isNonInterleaved, format.isPacked, format.bytesPerFrame, format.bytesPerPacket);
}

}  // namespace orvalith
