#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "record/sequence_gap.h"
#include "session/packet_parser.h"
#include "signaling/messages.h"

namespace orvalith {

// Checks the video of one stream against the protocol and counts what arrived:
// "stream_config" before the first packet, the first packet a key frame with sequence 0,
// consecutive sequences, key frames carrying the announced parameter sets, and after a later
// "stream_config" (a resize) a restart at sequence 0 with a key frame.
//
// The signaling and video connections are separate sockets, so a packet may be read a moment
// before the "stream_config" the host sent ahead of it (the first one, or the one after a
// resize); such packets wait for up to `configGrace` before they count as a violation.
// Single-threaded.
class VideoStreamMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit VideoStreamMonitor(std::uint8_t streamId,
                              Clock::duration configGrace = std::chrono::milliseconds(500));

  std::uint8_t streamId() const { return streamId_; }

  // Returns the packets that are now ready to decode, in order (held ones included).
  std::vector<ReceivedVideoPacket> onStreamConfig(const StreamConfigMessage& config);
  std::vector<ReceivedVideoPacket> onVideoPacket(ReceivedVideoPacket packet, Clock::time_point at);
  // Releases held packets that waited past the grace (recording the violation).
  std::vector<ReceivedVideoPacket> onTime(Clock::time_point now);
  // Records a violation found elsewhere (a malformed packet, a decoder mismatch).
  void addViolation(std::string description);

  // The configuration the packets being decoded now belong to; none before the first.
  const std::optional<StreamConfigMessage>& activeConfig() const { return activeConfig_; }
  bool hasConfig() const { return activeConfig_.has_value() || pendingConfig_.has_value(); }

  const std::vector<std::string>& violations() const { return violations_; }
  const std::vector<SequenceGap>& gaps() const { return gaps_; }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t keyFrames() const { return keyFrames_; }
  std::uint64_t payloadBytes() const { return payloadBytes_; }
  std::uint64_t configs() const { return configs_; }
  // Frames per second and bits per second between the first and the last packet; 0 with
  // fewer than two packets.
  double framesPerSecond() const;
  double bitsPerSecond() const;

 private:
  struct Held {
    ReceivedVideoPacket packet;
    Clock::time_point at;
  };

  void accept(ReceivedVideoPacket& packet, Clock::time_point at);
  std::vector<ReceivedVideoPacket> releaseHeld(bool expired = false);
  void checkParameterSets(const ReceivedVideoPacket& packet);

  std::uint8_t streamId_;
  Clock::duration configGrace_;
  std::optional<StreamConfigMessage> activeConfig_;
  std::optional<StreamConfigMessage> pendingConfig_;  // announced, its key frame not yet seen
  std::deque<Held> held_;
  bool configMissing_ = false;  // reported once; later packets are no longer held
  std::optional<std::uint16_t> lastSequence_;
  std::vector<std::string> violations_;
  std::vector<SequenceGap> gaps_;
  std::uint64_t frames_ = 0;
  std::uint64_t keyFrames_ = 0;
  std::uint64_t payloadBytes_ = 0;
  std::uint64_t configs_ = 0;
  std::optional<Clock::time_point> firstAt_;
  Clock::time_point lastAt_{};
};

}  // namespace orvalith
