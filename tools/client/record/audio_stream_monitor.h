#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/sequence_gap.h"
#include "session/packet_parser.h"

namespace orvalith {

// Follows the host-wide audio sequence: it may start anywhere (the counter is never reset) and
// must then go up by one per packet. Single-threaded.
class AudioStreamMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  void onAudioPacket(const ReceivedAudioPacket& packet, Clock::time_point at);
  void addViolation(std::string description);

  const std::vector<std::string>& violations() const { return violations_; }
  const std::vector<SequenceGap>& gaps() const { return gaps_; }
  std::uint64_t packets() const { return packets_; }
  std::uint64_t payloadBytes() const { return payloadBytes_; }
  std::optional<std::uint16_t> firstSequence() const { return firstSequence_; }
  std::optional<std::uint16_t> lastSequence() const { return lastSequence_; }
  double packetsPerSecond() const;
  double bitsPerSecond() const;

 private:
  std::optional<std::uint16_t> firstSequence_;
  std::optional<std::uint16_t> lastSequence_;
  std::vector<std::string> violations_;
  std::vector<SequenceGap> gaps_;
  std::uint64_t packets_ = 0;
  std::uint64_t payloadBytes_ = 0;
  Clock::time_point firstAt_{};
  Clock::time_point lastAt_{};
};

}  // namespace orvalith
