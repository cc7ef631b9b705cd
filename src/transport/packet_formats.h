#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalith {

// The binary records of the data channels; every integer little-endian, no padding.

inline constexpr std::uint8_t kPacketTypeVideo = 1;
inline constexpr std::uint8_t kPacketTypeAudio = 2;
inline constexpr std::uint8_t kFrameTypeKey = 1;
inline constexpr std::uint8_t kFrameTypeDelta = 3;

struct PacketHeader {
  std::uint8_t version = 1;
  std::uint8_t packetType = kPacketTypeVideo;
  std::uint8_t streamId = 0;
  std::uint8_t flags = 0;
  std::uint16_t sequence = 0;
  std::uint16_t payloadLength = 0;  // bytes after this header, saturated at 65535

  std::array<std::uint8_t, 8> toData() const;
};

struct VideoPacketHeader {
  std::uint32_t timestamp = 0;  // 90 kHz, wraps
  std::uint8_t frameType = kFrameTypeDelta;
  std::array<std::uint8_t, 3> reserved = {0x00, 0x01, 0x00};

  std::array<std::uint8_t, 8> toData() const;
};

// Length prefix, PacketHeader, VideoPacketHeader, then the Annex B access unit: 20 + N bytes in
// one allocation.
std::vector<std::uint8_t> buildVideoPacket(std::uint8_t streamId, std::uint16_t sequence,
                                           std::uint32_t timestamp, bool isKeyFrame,
                                           std::span<const std::uint8_t> accessUnit);

// Length prefix, PacketHeader, 90 kHz timestamp, then the Opus packet: 16 + N bytes.
std::vector<std::uint8_t> buildAudioPacket(std::uint16_t sequence, std::uint32_t timestamp,
                                           std::span<const std::uint8_t> opusPacket);

// The wall clock in 90 kHz ticks since 1970, low 32 bits.
std::uint32_t wallClock90kHz();

// What a video packet says about itself (read back from its header bytes).
struct VideoPacketInfo {
  std::uint8_t streamId = 0;
  bool isKeyFrame = false;
};
std::optional<VideoPacketInfo> readVideoPacketInfo(std::span<const std::uint8_t> packet);

// InputEvent's inputType, and its eventType for each.
inline constexpr std::uint8_t kInputMouse = 1;
inline constexpr std::uint8_t kInputKeyboard = 2;
inline constexpr std::uint8_t kMouseMove = 1;
inline constexpr std::uint8_t kMouseDown = 2;
inline constexpr std::uint8_t kMouseUp = 3;
inline constexpr std::uint8_t kMouseScroll = 4;
inline constexpr std::uint8_t kKeyDown = 1;
inline constexpr std::uint8_t kKeyUp = 2;
inline constexpr std::uint8_t kKeyIgnored = 3;

struct InputEvent {
  static constexpr std::size_t kSize = 12;

  std::uint8_t streamId = 0;
  std::uint8_t inputType = 0;  // 1 mouse, 2 keyboard
  std::uint8_t eventType = 0;
  std::uint16_t x = 0;  // 0 left edge .. 65535 right edge
  std::uint16_t y = 0;  // 0 top edge .. 65535 bottom edge
  std::uint8_t button = 0;
  std::uint8_t modifiers = 0;
  std::int16_t scrollDelta = 0;
  std::uint8_t padding = 0;

  // Reads the first 12 bytes; none when there are fewer.
  static std::optional<InputEvent> from(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kSize> toData() const;

  bool operator==(const InputEvent&) const = default;
};

}  // namespace orvalith
