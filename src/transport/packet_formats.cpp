/*
 * Serializes the wire packets, with every multi-byte field little-endian. Video and audio packets
 * start with a u32 length counting everything after it, then the 8-byte common header, then a
 * type-specific part and the payload. The common header's 16-bit payloadLength saturates at 65535,
 * while the outer length is not capped. Input events are read and written as fixed kSize-byte
 * records.
 */
#include "transport/packet_formats.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvalith {
namespace {

void putU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t getU16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

// Longer payloads keep their true size only in the u32 prefix: a 70000-byte access unit gets
// payloadLength 65535 and prefix 70016.
std::uint16_t saturatedLength(std::size_t length) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(length, 65535));
}

}  // namespace

std::array<std::uint8_t, 8> PacketHeader::toData() const {
  // Bytes 0 to 3 are version, packetType, streamId and flags; sequence follows at 4 and
  // payloadLength at 6.
  std::array<std::uint8_t, 8> data{version, packetType, streamId, flags};
  putU16(&data[4], sequence);
  putU16(&data[6], payloadLength);
  return data;
}

std::array<std::uint8_t, 8> VideoPacketHeader::toData() const {
  std::array<std::uint8_t, 8> data{};
  putU32(&data[0], timestamp);
  data[4] = frameType;
  std::copy(reserved.begin(), reserved.end(), data.begin() + 5);
  return data;
}

std::vector<std::uint8_t> buildVideoPacket(std::uint8_t streamId, std::uint16_t sequence,
                                           std::uint32_t timestamp, bool isKeyFrame,
                                           std::span<const std::uint8_t> accessUnit) {
  const std::size_t n = accessUnit.size();
  // Layout for n payload bytes: prefix at 0, common header at 4, video header at 12, access unit
  // at 20. For example, 1000 bytes give a 1020-byte packet with prefix 1016 and payloadLength
  // 1008.
  std::vector<std::uint8_t> packet(20 + n);
  putU32(&packet[0], static_cast<std::uint32_t>(16 + n));
  PacketHeader header;
  header.packetType = kPacketTypeVideo;
  header.streamId = streamId;
  header.flags = 1;
  header.sequence = sequence;
  header.payloadLength = saturatedLength(8 + n);
  const auto headerBytes = header.toData();
  std::copy(headerBytes.begin(), headerBytes.end(), packet.begin() + 4);
  VideoPacketHeader video;
  video.timestamp = timestamp;
  video.frameType = isKeyFrame ? kFrameTypeKey : kFrameTypeDelta;
  const auto videoBytes = video.toData();
  std::copy(videoBytes.begin(), videoBytes.end(), packet.begin() + 12);
  // The copy is skipped for an empty span, whose data pointer may be null.
  if (n > 0) std::memcpy(packet.data() + 20, accessUnit.data(), n);
  return packet;
}

std::vector<std::uint8_t> buildAudioPacket(std::uint16_t sequence, std::uint32_t timestamp,
                                           std::span<const std::uint8_t> opusPacket) {
  const std::size_t n = opusPacket.size();
  // Audio layout: prefix at 0, common header at 4, u32 timestamp at 12, Opus data at 16; streamId
  // and flags keep PacketHeader's initial values.
  std::vector<std::uint8_t> packet(16 + n);
  putU32(&packet[0], static_cast<std::uint32_t>(12 + n));
  PacketHeader header;
  header.packetType = kPacketTypeAudio;
  header.sequence = sequence;
  header.payloadLength = saturatedLength(4 + n);
  const auto headerBytes = header.toData();
  std::copy(headerBytes.begin(), headerBytes.end(), packet.begin() + 4);
  putU32(&packet[12], timestamp);
  if (n > 0) std::memcpy(packet.data() + 16, opusPacket.data(), n);
  return packet;
}

std::uint32_t wallClock90kHz() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  // seconds * 90000 == micros * 9 / 100; unsigned arithmetic keeps the low 32 bits.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) * 9 / 100);
}

std::optional<VideoPacketInfo> readVideoPacketInfo(std::span<const std::uint8_t> packet) {
  // Offsets are into a whole packet as built above: byte 5 is packetType (prefix 4 + 1), byte 6 is
  // streamId, and byte 16 is frameType (video header at 12 + 4).
  if (packet.size() < 20 || packet[5] != kPacketTypeVideo) return std::nullopt;
  return VideoPacketInfo{packet[6], packet[16] == kFrameTypeKey};
}

std::optional<InputEvent> InputEvent::from(std::span<const std::uint8_t> bytes) {
  // Only a minimum is checked; bytes beyond kSize are ignored.
  if (bytes.size() < kSize) return std::nullopt;
  InputEvent event;
  event.streamId = bytes[0];
  event.inputType = bytes[1];
  event.eventType = bytes[2];
  event.x = getU16(&bytes[3]);
  event.y = getU16(&bytes[5]);
  event.button = bytes[7];
  event.modifiers = bytes[8];
  // The raw 16 bits are reinterpreted as signed, so 0xFFFF reads as a scroll of -1.
  event.scrollDelta = static_cast<std::int16_t>(getU16(&bytes[9]));
  event.padding = bytes[11];
  return event;
}

std::array<std::uint8_t, InputEvent::kSize> InputEvent::toData() const {
  // The remaining bytes start zeroed and are then filled at the same offsets that `from` reads.
  std::array<std::uint8_t, kSize> data{streamId, inputType, eventType};
  putU16(&data[3], x);
  putU16(&data[5], y);
  data[7] = button;
  data[8] = modifiers;
  putU16(&data[9], static_cast<std::uint16_t>(scrollDelta));
  data[11] = padding;
  return data;
}

}  // namespace orvalith
