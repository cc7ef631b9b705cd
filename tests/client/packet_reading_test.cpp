/*
 * Tests how the client reads the host's byte stream. PacketFramer cuts length-prefixed packets out
 * of arbitrary reads. parseVideoPacket and parseAudioPacket read back what the host's builders
 * produce and reject each damaged field with a ProtocolError. splitAnnexB and checkAccessUnit
 * split and check H.264 access units, and decodeBase64 accepts only padded base64. Packets are
 * made with the host's own build functions, so the tests tie both sides to one wire layout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "session/annex_b.h"
#include "session/packet_framer.h"
#include "session/packet_parser.h"
#include "session/protocol_error.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// The framer hands out packets without their 4-byte length prefix, so built packets are compared
// with it removed.
Bytes withoutPrefix(const Bytes& packet) { return Bytes(packet.begin() + 4, packet.end()); }

TEST(PacketFramerTest, CutsPacketsByLengthWhateverTheReadBoundaries) {
  const Bytes first = buildVideoPacket(1, 0, 0, true, Bytes{0, 0, 0, 1, 0x65, 1, 2});
  const Bytes second = buildAudioPacket(7, 9, Bytes(100, 0xab));
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());

  // Every way of cutting the stream into two reads yields the same two packets.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // Cuts from 0 up to the full size cover an empty first read, a cut inside a prefix, a cut
    // inside a payload and a cut between packets.
    PacketFramer framer;
    std::vector<Bytes> packets;
    framer.append(std::span(stream).first(cut));
    while (auto p = framer.next()) packets.push_back(*p);
    framer.append(std::span(stream).subspan(cut));
    while (auto p = framer.next()) packets.push_back(*p);
    ASSERT_EQ(packets.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(packets[0], withoutPrefix(first));
    EXPECT_EQ(packets[1], withoutPrefix(second));
    // Nothing may stay buffered once both packets have been taken.
    EXPECT_EQ(framer.bufferedBytes(), 0u);
  }
}

TEST(PacketFramerTest, KeyFrameOverSixtyFourKilobytesIsFramedByItsLengthAlone) {
  // A 70000-byte payload gives a 70016-byte packet after its prefix, yet the header's
  // payloadLength says only 65535, so the 4-byte prefix alone frames it.
  const Bytes big = buildVideoPacket(2, 5, 0, true, Bytes(70000, 0x11));
  PacketFramer framer;
  framer.append(big);
  const auto packet = framer.next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), 70016u);
  EXPECT_EQ(parseVideoPacket(*packet).header.payloadLength, 65535);
}

TEST(PacketFramerTest, LengthBeyondTheLimitIsAViolationNotABuffer) {
  // The limit is inclusive: a declared length of exactly 1000 waits for its bytes, while one more
  // throws at once instead of being buffered.
  PacketFramer framer(1000);
  framer.append(Bytes{0xe9, 0x03, 0, 0});  // 1001
  EXPECT_THROW(framer.next(), ProtocolError);
  PacketFramer exact(1000);
  exact.append(Bytes{0xe8, 0x03, 0, 0});  // 1000: waits for the bytes
  EXPECT_FALSE(exact.next());
}

TEST(PacketParserTest, ReadsBackWhatTheHostBuilds) {
  const Bytes unit = {0, 0, 0, 1, 0x41, 9, 9};
  // Sequence 65535 and timestamp 0xdeadbeef check that the largest values survive the round trip.
  const auto video =
      parseVideoPacket(withoutPrefix(buildVideoPacket(3, 65535, 0xdeadbeef, false, unit)));
  EXPECT_EQ(video.header.streamId, 3);
  EXPECT_EQ(video.header.sequence, 65535);
  EXPECT_EQ(video.video.timestamp, 0xdeadbeefu);
  EXPECT_FALSE(video.isKeyFrame());
  EXPECT_EQ(video.accessUnit, unit);

  const auto audio = parseAudioPacket(withoutPrefix(buildAudioPacket(12, 345, Bytes(100, 7))));
  EXPECT_EQ(audio.header.sequence, 12);
  EXPECT_EQ(audio.timestamp, 345u);
  EXPECT_EQ(audio.opusPacket, Bytes(100, 7));
}

TEST(PacketParserTest, RejectsEveryMalformedField) {
  const Bytes video = withoutPrefix(buildVideoPacket(1, 0, 0, true, Bytes{0, 0, 0, 1, 0x65}));
  const Bytes audio = withoutPrefix(buildAudioPacket(0, 0, Bytes(10, 1)));
  // base is a reference, so the loop below tells video cases from audio cases by the address of
  // the packet they damage.
  struct Case {
    const char* name;
    const Bytes& base;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // Each case breaks one field of an otherwise valid packet and names the text the error must
  // carry.
  const std::vector<Case> cases = {
      {"version", video, [](Bytes& b) { b[0] = 2; }, "version 2"},
      {"video type", video, [](Bytes& b) { b[1] = 2; }, "packet type 2"},
      {"video flags", video, [](Bytes& b) { b[3] = 0; }, "flags 0"},
      {"payload length", video, [](Bytes& b) { b[6] = 1; }, "payload length 1"},
      {"frame type", video, [](Bytes& b) { b[12] = 2; }, "frame type 2"},
      {"reserved", video, [](Bytes& b) { b[14] = 0; }, "reserved bytes"},
      {"truncated video", video, [](Bytes& b) { b.resize(12); }, "payload length"},
      {"short header", video, [](Bytes& b) { b.resize(5); }, "shorter than its header"},
      {"audio type", audio, [](Bytes& b) { b[1] = 1; }, "packet type 1"},
      {"audio flags", audio, [](Bytes& b) { b[3] = 1; }, "flags 1"},
      {"audio stream", audio, [](Bytes& b) { b[2] = 1; }, "stream id 1"},
      {"tiny opus", audio,
       [](Bytes& b) {
         // The packet is cut to 15 bytes and given a payload length to match, so the error is
         // about the short Opus data, not the length.
         b.resize(15);
         b[6] = 7;
       },
       "only 3 bytes"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    Bytes bytes = c.base;
    c.damage(bytes);
    try {
      if (&c.base == &video) {
        parseVideoPacket(bytes);
      } else {
        parseAudioPacket(bytes);
      }
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ProtocolError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST(AnnexBTest, SplitsOnThreeAndFourByteStartCodes) {
  // The middle unit follows a 3-byte start code, and the trailing 0, 5 is not a start code, so it
  // stays inside the last unit.
  const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 0, 5};
  const auto units = splitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 4, 0, 5}));
}

// An H.264 NAL type is the low 5 bits of the first byte: 0x67 is SPS (7), 0x68 is PPS (8), 0x65 is
// an IDR slice (5), 0x41 is a non-IDR slice (1) and 0x06 is SEI (6).
TEST(AnnexBTest, ChecksWhatAnAccessUnitMustHold) {
  const Bytes sps = {0, 0, 0, 1, 0x67, 1};
  const Bytes pps = {0, 0, 0, 1, 0x68, 2};
  const Bytes idr = {0, 0, 0, 1, 0x65, 3};
  const Bytes slice = {0, 0, 0, 1, 0x41, 4};
  const Bytes sei = {0, 0, 0, 1, 0x06, 5};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes unit;
    bool key;
    const char* message;  // nullptr: valid
  };
  // A key frame must begin with SPS then PPS and must contain an IDR slice; SEI is rejected, and
  // the first start code must be 4 bytes long.
  const std::vector<Case> cases = {
      {"key frame", join({sps, pps, idr}), true, nullptr},
      {"delta frame", slice, false, nullptr},
      {"key without parameter sets", idr, true, "SPS and the PPS"},
      {"PPS before SPS", join({pps, sps, idr}), true, "SPS and the PPS"},
      {"key without IDR", join({sps, pps, slice}), true, "no IDR"},
      {"SEI", join({sei, slice}), false, "type 6"},
      {"three-byte first start code", Bytes{0, 0, 1, 0x41, 4}, false, "start code"},
  };
  for (const Case& c : cases) {
    if (c.message == nullptr) {
      EXPECT_NO_THROW(checkAccessUnit(c.unit, c.key)) << c.name;
    } else {
      try {
        checkAccessUnit(c.unit, c.key);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const ProtocolError& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.name;
      }
    }
  }
}

TEST(Base64Test, DecodesPaddedTextAndRejectsTheRest) {
  EXPECT_EQ(decodeBase64("Z2g="), (Bytes{'g', 'h'}));
  EXPECT_EQ(decodeBase64("Z2hp"), (Bytes{'g', 'h', 'i'}));
  EXPECT_EQ(decodeBase64("Zw=="), (Bytes{'g'}));
  // "+/+/" covers the last two alphabet characters, and empty input decodes to empty bytes rather
  // than failing.
  EXPECT_EQ(decodeBase64("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
  EXPECT_EQ(decodeBase64(""), Bytes{});
  // Rejected, in order: missing padding, padding before the end, data after padding, a trailing
  // newline and a character outside the alphabet.
  for (const char* bad : {"Zg", "Z=g=", "Zg==Zg==", "Zm9v\n", "Zm9*"}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvalith
