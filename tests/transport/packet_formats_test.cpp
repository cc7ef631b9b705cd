/*
 * Pins the byte layout of the wire formats: video and audio packets from buildVideoPacket and
 * buildAudioPacket, the 12-byte InputEvent record, and InputRecordFramer, which splits a
 * length-prefixed stream into events across reads. Multi-byte fields are little-endian and are
 * read here by u32 and u16 at fixed offsets.
 */
#include "transport/packet_formats.h"

#include <gtest/gtest.h>

#include "transport/input_record_framer.h"

namespace orvalith {
namespace {

// Little-endian read; the top byte is cast first because shifting a promoted int left by 24 can
// overflow it.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(PacketFormats, VideoPacketLengths) {
  struct Case {
    std::size_t frameBytes;
    std::uint32_t packetLength;
    std::uint16_t payloadLength;
  };
  // Size is frame + 20, the leading length frame + 16 (it leaves itself out), and the 16-bit
  // payload field frame + 8 capped at 65535: 65527 + 8 is exactly 65535, 65526 gives 65534, and
  // 70000 is clamped.
  const std::vector<Case> cases = {{20, 36, 28},
                                   {70000, 70016, 65535},
                                   {65527, 65543, 65535},
                                   {65526, 65542, 65534},
                                   {0, 16, 8}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> frame(c.frameBytes, 0xAB);
    const auto packet = buildVideoPacket(7, 65535, 0x11223344, true, frame);
    ASSERT_EQ(packet.size(), c.frameBytes + 20);
    // Capacity equal to size shows the packet is allocated once at its final length.
    EXPECT_EQ(packet.capacity(), packet.size());
    EXPECT_EQ(u32(packet, 0), c.packetLength) << c.frameBytes;
    EXPECT_EQ(u16(packet, 10), c.payloadLength) << c.frameBytes;
  }
  const std::vector<std::uint8_t> frame = {0, 0, 0, 1, 0x65};
  const auto packet = buildVideoPacket(7, 0x0102, 0x11223344, false, frame);
  // Length 21 is 25 bytes minus the length field; sequence 0x0102 sits at offset 8 and the
  // timestamp at 12, both low byte first; payload 13 is 5 + 8.
  EXPECT_EQ(packet,
            (std::vector<std::uint8_t>{21,   0,    0,    0, 1, 1, 7, 1, 0x02, 0x01, 13, 0,   0x44,
                                       0x33, 0x22, 0x11, 3, 0, 1, 0, 0, 0,    0,    1,  0x65}));
  const auto info = readVideoPacketInfo(packet);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->streamId, 7);
  EXPECT_FALSE(info->isKeyFrame);
}

TEST(PacketFormats, AudioPacket) {
  const std::vector<std::uint8_t> opus(100, 0x5A);
  const auto packet = buildAudioPacket(3, 0xA0B0C0D0, opus);
  ASSERT_EQ(packet.size(), 116u);
  EXPECT_EQ(u32(packet, 0), 112u);
  // For 100 bytes of audio: 116 in all, length 112, sequence 3 at offset 8 and payload field 104
  // at offset 10, with no extra bytes after the 16-byte header.
  EXPECT_EQ((std::vector<std::uint8_t>(packet.begin() + 4, packet.begin() + 16)),
            (std::vector<std::uint8_t>{1, 2, 0, 0, 3, 0, 104, 0, 0xD0, 0xC0, 0xB0, 0xA0}));
  // An audio packet must not parse as video.
  EXPECT_FALSE(readVideoPacketInfo(packet));
}

TEST(PacketFormats, InputEventFromBytes) {
  const std::vector<std::uint8_t> move = {0x01, 0x01, 0x01, 0xFF, 0x7F, 0xFF, 0x7F, 0, 0, 0, 0, 0};
  // x and y are bytes 3-4 and 5-6, low byte first: FF 7F is 32767.
  const auto event = InputEvent::from(move);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->streamId, 1);
  EXPECT_EQ(event->inputType, 1);
  EXPECT_EQ(event->eventType, 1);
  EXPECT_EQ(event->x, 32767);
  EXPECT_EQ(event->y, 32767);
  EXPECT_EQ(event->toData(), (std::array<std::uint8_t, 12>{0x01, 0x01, 0x01, 0xFF, 0x7F, 0xFF, 0x7F,
                                                           0, 0, 0, 0, 0}));

  // Fewer than 12 bytes fail, while bytes past the twelfth are ignored, so the longer input gives
  // an equal event.
  EXPECT_FALSE(InputEvent::from(std::span(move.data(), 11)));
  std::vector<std::uint8_t> longer(move);
  longer.insert(longer.end(), {9, 9, 9, 9});
  EXPECT_EQ(InputEvent::from(longer), event);

  const std::vector<std::uint8_t> scroll = {2, 1, 4, 0, 0, 0, 0, 0, 0, 0xF6, 0xFF, 0};
  // Bytes 9-10, F6 FF, read as a signed 16-bit value give -10.
  EXPECT_EQ(InputEvent::from(scroll)->scrollDelta, -10);
}

// Sized once and filled: growing a 4-byte vector by insert trips a false -Warray-bounds of GCC 12
// at -O3.
std::vector<std::uint8_t> record(std::uint32_t length, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(4 + length, fill);
  // Writes length as a 4-byte little-endian prefix over the first fill bytes.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes;
}

TEST(InputRecordFramer, FramesRecordsAcrossReads) {
  InputRecordFramer framer;
  std::vector<std::uint8_t> streamIds;
  const auto onEvent = [&](const InputEvent& event) { streamIds.push_back(event.streamId); };

  // The example mouse move, split 7 + 9.
  const std::vector<std::uint8_t> move = {0x0C, 0,    0,    0, 0x01, 0x01, 0x01, 0xFF,
                                          0x7F, 0xFF, 0x7F, 0, 0,    0,    0,    0};
  // A partial record yields no event but is kept for the next feed.
  EXPECT_TRUE(framer.feed(std::span(move.data(), 7), onEvent));
  EXPECT_TRUE(streamIds.empty());
  EXPECT_TRUE(framer.feed(std::span(move.data() + 7, 9), onEvent));
  EXPECT_EQ(streamIds, std::vector<std::uint8_t>{1});

  // Three in one read; L = 0 and L = 13 skipped whole without losing step.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t id : {2, 3}) {
    auto r = record(12, 0);
    r[4] = id;
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  const auto empty = record(0, 0);
  const auto thirteen = record(13, 7);
  bytes.insert(bytes.end(), empty.begin(), empty.end());
  bytes.insert(bytes.end(), thirteen.begin(), thirteen.end());
  auto last = record(12, 0);
  last[4] = 4;
  bytes.insert(bytes.end(), last.begin(), last.end());
  // Records of length 0 and 13 are consumed whole, so the record after them still starts at its
  // length prefix.
  EXPECT_TRUE(framer.feed(bytes, onEvent));
  EXPECT_EQ(streamIds, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(framer.bufferedBytes(), 0u);

  // A 5000-byte announcement is refused: feed returns false, the announced length is kept, and the
  // buffer is emptied.
  EXPECT_FALSE(framer.feed(record(5000, 0), onEvent));
  EXPECT_EQ(framer.oversizedLength(), 5000u);
  EXPECT_EQ(framer.bufferedBytes(), 0u);
}

}  // namespace
}  // namespace orvalith
