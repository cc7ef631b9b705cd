/*
 * Tracks one audio packet stream: each sequence is compared with the previous one plus one, any
 * mismatch is kept as a gap and a violation, and the packet count, payload bytes and first and
 * last arrival times feed the two rate getters.
 */
#include "record/audio_stream_monitor.h"

#include <fmt/format.h>

namespace orvalith {

void AudioStreamMonitor::addViolation(std::string description) {
  violations_.push_back(std::move(description));
}

void AudioStreamMonitor::onAudioPacket(const ReceivedAudioPacket& packet, Clock::time_point at) {
  const std::uint16_t sequence = packet.header.sequence;
  if (!lastSequence_) {
    firstSequence_ = sequence;
    firstAt_ = at;
  } else {
    // The cast wraps at 16 bits, so 65535 followed by 0 is not a gap.
    const auto expected = static_cast<std::uint16_t>(*lastSequence_ + 1);
    if (sequence != expected) {
      gaps_.push_back(SequenceGap{packets_, expected, sequence});
      addViolation(fmt::format("audio sequence gap: expected {}, received {}", expected, sequence));
    }
  }
  lastSequence_ = sequence;
  lastAt_ = at;
  ++packets_;
  payloadBytes_ += packet.opusPacket.size();
}

double AudioStreamMonitor::packetsPerSecond() const {
  const double seconds = std::chrono::duration<double>(lastAt_ - firstAt_).count();
  // N packets span N-1 intervals, so 51 packets over 0.5 s give 100 packets/s; with fewer than two
  // packets or no elapsed time the rate is 0.
  return packets_ >= 2 && seconds > 0 ? static_cast<double>(packets_ - 1) / seconds : 0;
}

double AudioStreamMonitor::bitsPerSecond() const {
  const double seconds = std::chrono::duration<double>(lastAt_ - firstAt_).count();
  return packets_ >= 2 && seconds > 0 ? static_cast<double>(payloadBytes_) * 8 / seconds : 0;
}

}  // namespace orvalith
