/*
 * Checks and unpacks received video and audio packets. readHeader validates the common 8-byte
 * header: version 1, the expected type and flags, and a payload length equal to the bytes after
 * the header, capped at 65535. Each parser then reads its own fields behind that header, all
 * multi-byte values little-endian. Any mismatch throws ProtocolError naming the packet kind and
 * the field, so a caller never gets a partly checked result.
 */
#include "session/packet_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "session/protocol_error.h"

namespace orvalith {
namespace {

constexpr std::size_t kHeaderSize = 8;

std::uint16_t getU16(const std::uint8_t* in) {
  // Both bytes promote to int before the shift, so bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t getU32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

PacketHeader readHeader(std::span<const std::uint8_t> packet, const char* kind,
                        std::uint8_t expectedType, std::uint8_t expectedFlags) {
  if (packet.size() < kHeaderSize) {
    throw ProtocolError(
        fmt::format("{} packet of {} bytes is shorter than its header", kind, packet.size()));
  }
  PacketHeader header;
  header.version = packet[0];
  header.packetType = packet[1];
  header.streamId = packet[2];
  header.flags = packet[3];
  header.sequence = getU16(&packet[4]);
  header.payloadLength = getU16(&packet[6]);
  if (header.version != 1) {
    throw ProtocolError(fmt::format("{} packet has version {}, expected 1", kind, header.version));
  }
  if (header.packetType != expectedType) {
    throw ProtocolError(fmt::format("{} packet has packet type {}, expected {}", kind,
                                    header.packetType, expectedType));
  }
  if (header.flags != expectedFlags) {
    throw ProtocolError(
        fmt::format("{} packet has flags {}, expected {}", kind, header.flags, expectedFlags));
  }
  // The 16-bit field cannot name more than 65535, so a longer payload must carry exactly 65535: a
  // 70000-byte payload passes with 65535, while a 100-byte one needs exactly 100.
  const auto expectedLength =
      static_cast<std::uint16_t>(std::min<std::size_t>(packet.size() - kHeaderSize, 65535));
  if (header.payloadLength != expectedLength) {
    throw ProtocolError(fmt::format("{} packet has payload length {}, expected {}", kind,
                                    header.payloadLength, expectedLength));
  }
  return header;
}

}  // namespace

ReceivedVideoPacket parseVideoPacket(std::span<const std::uint8_t> packet) {
  ReceivedVideoPacket result;
  result.header = readHeader(packet, "video", kPacketTypeVideo, 1);
  // The video header fills the eight bytes right after the common header, so the access unit
  // starts at byte 16; a packet of exactly 16 bytes gives an empty access unit.
  if (packet.size() < 2 * kHeaderSize) {
    throw ProtocolError(fmt::format("video packet of {} bytes has no video header", packet.size()));
  }
  const std::uint8_t* video = packet.data() + kHeaderSize;
  result.video.timestamp = getU32(video);
  result.video.frameType = video[4];
  std::copy(video + 5, video + 8, result.video.reserved.begin());
  if (result.video.frameType != kFrameTypeKey && result.video.frameType != kFrameTypeDelta) {
    throw ProtocolError(
        fmt::format("video packet has frame type {}, expected 1 or 3", result.video.frameType));
  }
  // The required reserved bytes are whatever a default-constructed VideoPacketHeader holds.
  if (result.video.reserved != VideoPacketHeader{}.reserved) {
    throw ProtocolError(fmt::format("video packet has reserved bytes {:02x} {:02x} {:02x}",
                                    result.video.reserved[0], result.video.reserved[1],
                                    result.video.reserved[2]));
  }
  result.accessUnit.assign(packet.begin() + 2 * kHeaderSize, packet.end());
  return result;
}

ReceivedAudioPacket parseAudioPacket(std::span<const std::uint8_t> packet) {
  ReceivedAudioPacket result;
  result.header = readHeader(packet, "audio", kPacketTypeAudio, 0);
  if (result.header.streamId != 0) {
    throw ProtocolError(
        fmt::format("audio packet has stream id {}, expected 0", result.header.streamId));
  }
  if (packet.size() < kHeaderSize + 4) {
    throw ProtocolError(fmt::format("audio packet of {} bytes has no timestamp", packet.size()));
  }
  result.timestamp = getU32(packet.data() + kHeaderSize);
  result.opusPacket.assign(packet.begin() + kHeaderSize + 4, packet.end());
  // Three bytes or fewer are rejected even after the header checks passed, so an audio packet
  // needs at least 16 bytes in all: 8 of header, 4 of timestamp and 4 of Opus data.
  if (result.opusPacket.size() <= 3) {
    throw ProtocolError(fmt::format("audio packet carries an Opus packet of only {} bytes",
                                    result.opusPacket.size()));
  }
  return result;
}

}  // namespace orvalith
