#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/packet_formats.h"

namespace orvalith {

// One video packet as received (the bytes after the length prefix), checked field by field.
struct ReceivedVideoPacket {
  PacketHeader header;
  VideoPacketHeader video;
  std::vector<std::uint8_t> accessUnit;                // Annex B
  std::chrono::steady_clock::time_point receivedAt{};  // set by the reader, not on the wire

  bool isKeyFrame() const { return video.frameType == kFrameTypeKey; }
};

struct ReceivedAudioPacket {
  PacketHeader header;
  std::uint32_t timestamp = 0;  // 90 kHz wall clock
  std::vector<std::uint8_t> opusPacket;
};

// Both throw ProtocolError naming the first field that does not hold what the format requires
// (version, packet type, flags, stream id for audio, payload length, frame type, reserved bytes).
ReceivedVideoPacket parseVideoPacket(std::span<const std::uint8_t> packet);
ReceivedAudioPacket parseAudioPacket(std::span<const std::uint8_t> packet);

}  // namespace orvalith
