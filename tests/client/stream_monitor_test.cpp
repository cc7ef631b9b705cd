/*
 * Tests for the video and audio stream monitors. Helpers build a stream config and key or delta
 * packets whose access units are units each preceded by a four-byte start code. The tests feed
 * these to a monitor in reading order and then check its counters, sequence gaps, held or released
 * packets and violation texts. The video tests cover first-packet rules, sequence continuity
 * across the 16-bit wrap, waiting for a late config within a grace period, restarts after a
 * resize, config validation and rates. The audio test shows that audio may start at any sequence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/audio_stream_monitor.h"
#include "record/video_stream_monitor.h"

namespace orvalith {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Bytes kSps = {0x67, 0x42, 0xc0, 0x0a};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};

// Defaults to 64x48; tests pass other sizes to trigger a resize or the size check. The base64
// fields carry the same parameter sets that key packets embed.
StreamConfigMessage config(std::uint32_t width = 64, std::uint32_t height = 48) {
  StreamConfigMessage message;
  message.windowId = 9;
  message.streamId = 1;
  message.width = width;
  message.height = height;
  message.sps = "Z0LACg==";  // kSps
  message.pps = "aM48gA==";  // kPps
  return message;
}

// A key packet carries `sps`, kPps and one frame unit, in that order; a delta packet carries one
// unit. Passing another `sps` lets a test send parameter sets that differ from those of the active
// config.
ReceivedVideoPacket packet(std::uint16_t sequence, bool key, const Bytes& sps = kSps) {
  ReceivedVideoPacket p;
  p.header.streamId = 1;
  p.header.flags = 1;
  p.header.sequence = sequence;
  p.video.frameType = key ? kFrameTypeKey : kFrameTypeDelta;
  auto add = [&p](const Bytes& unit) {
    p.accessUnit.insert(p.accessUnit.end(), {0, 0, 0, 1});
    p.accessUnit.insert(p.accessUnit.end(), unit.begin(), unit.end());
  };
  if (key) {
    add(sps);
    add(kPps);
    add({0x65, 0x88, 0x84});
  } else {
    add({0x41, 0x9a, 0x02});
  }
  return p;
}

// Feeds (sequence, key) pairs after the config and returns the violations.
std::vector<std::string> run(const std::vector<std::pair<std::uint16_t, bool>>& packets) {
  VideoStreamMonitor monitor(1);
  monitor.onStreamConfig(config());
  const auto t0 = Clock::now();
  // Every packet gets the same timestamp, so these cases exercise ordering only, not timing.
  for (const auto& [sequence, key] : packets) monitor.onVideoPacket(packet(sequence, key), t0);
  return monitor.violations();
}

TEST(VideoStreamMonitorTest, FirstPacketAndSequenceRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, bool>> packets;
    const char* violation;  // nullptr: none
  };
  // Each case expects either no violation or exactly one containing the given text. A repeated
  // sequence is reported as a mismatch against the next expected value, just like a gap.
  const std::vector<Case> cases = {
      {"clean", {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}}, nullptr},
      {"first is a delta frame", {{0, false}, {1, false}}, "is not a key frame"},
      {"first sequence is not 0", {{5, true}, {6, false}}, "sequence 5, expected 0"},
      {"gap", {{0, true}, {1, false}, {3, false}}, "expected 2, received 3"},
      {"repeat", {{0, true}, {1, false}, {1, false}}, "expected 2, received 1"},
  };
  for (const Case& c : cases) {
    const auto violations = run(c.packets);
    if (c.violation == nullptr) {
      EXPECT_THAT(violations, IsEmpty()) << c.name;
    } else {
      ASSERT_EQ(violations.size(), 1u) << c.name;
      EXPECT_THAT(violations[0], HasSubstr(c.violation)) << c.name;
    }
  }
}

TEST(VideoStreamMonitorTest, SequenceWrapsAndGapsAreCounted) {
  VideoStreamMonitor monitor(1);
  monitor.onStreamConfig(config());
  const auto t0 = Clock::now();
  monitor.onVideoPacket(packet(0, true), t0);
  // After the key frame at 0, this loop reaches 65535, the top of the 16-bit range. The next
  // packet, 0, is therefore the expected successor and is no gap.
  for (std::uint32_t s = 1; s <= 65535; ++s) {
    monitor.onVideoPacket(packet(static_cast<std::uint16_t>(s), false),
                          t0 + std::chrono::milliseconds(s));
  }
  monitor.onVideoPacket(packet(0, false), t0 + std::chrono::seconds(66));  // wrap
  monitor.onVideoPacket(packet(4, false), t0 + std::chrono::seconds(67));  // 1, 2, 3 lost
  // 1 key + 65535 deltas + the wrapped 0 + 4 gives 65538 frames. Counting from 0, packet 4 has
  // index 65537. It expected 1 and received 4, so 3 are missing.
  EXPECT_EQ(monitor.frames(), 65538u);
  EXPECT_EQ(monitor.keyFrames(), 1u);
  ASSERT_EQ(monitor.gaps().size(), 1u);
  EXPECT_EQ(monitor.gaps()[0].packetIndex, 65537u);
  EXPECT_EQ(monitor.gaps()[0].expected, 1);
  EXPECT_EQ(monitor.gaps()[0].missing(), 3);
  EXPECT_EQ(monitor.violations().size(), 1u);
}

TEST(VideoStreamMonitorTest, PacketReadBeforeItsConfigWaitsForIt) {
  // The second argument is how long a packet may wait for its config.
  VideoStreamMonitor monitor(1, std::chrono::milliseconds(500));
  const auto t0 = Clock::now();
  // Before any config arrives, packets are held, so nothing is returned as ready.
  EXPECT_THAT(monitor.onVideoPacket(packet(0, true), t0), IsEmpty());
  EXPECT_THAT(monitor.onVideoPacket(packet(1, false), t0), IsEmpty());
  // 400 ms is still inside the 500 ms grace, so nothing is released yet.
  EXPECT_THAT(monitor.onTime(t0 + std::chrono::milliseconds(400)), IsEmpty());
  // The config releases the held packets in arrival order. They are checked against it and counted
  // without violations.
  const auto ready = monitor.onStreamConfig(config());
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].header.sequence, 0);
  EXPECT_EQ(ready[1].header.sequence, 1);
  EXPECT_THAT(monitor.violations(), IsEmpty());
  EXPECT_EQ(monitor.frames(), 2u);
}

TEST(VideoStreamMonitorTest, PacketWithoutAnyConfigIsAViolationAfterTheGrace) {
  VideoStreamMonitor monitor(1, std::chrono::milliseconds(500));
  const auto t0 = Clock::now();
  monitor.onVideoPacket(packet(0, true), t0);
  // 600 ms passes the grace, so the held packet is released anyway and reported.
  const auto ready = monitor.onTime(t0 + std::chrono::milliseconds(600));
  EXPECT_EQ(ready.size(), 1u);  // still decoded, but reported
  EXPECT_THAT(monitor.violations(), ElementsAre(HasSubstr("without a stream_config before it")));
  // Later packets are not held again.
  EXPECT_EQ(monitor.onVideoPacket(packet(1, false), t0).size(), 1u);
}

TEST(VideoStreamMonitorTest, ResizeRestartsTheSequenceWithAKeyFrameAndNewParameterSets) {
  VideoStreamMonitor monitor(1);
  const auto t0 = Clock::now();
  monitor.onStreamConfig(config());
  monitor.onVideoPacket(packet(0, true), t0);
  monitor.onVideoPacket(packet(1, false), t0);
  const Bytes newSps = {0x67, 0x42, 0xc0, 0x1e};
  StreamConfigMessage resized = config(1008, 704);
  resized.sps = "Z0LAHg==";  // newSps
  monitor.onStreamConfig(resized);
  // Sequence 2 continues the old numbering, so the old 64-wide config stays active. The switch
  // happens at the key frame that restarts at 0 with the new SPS.
  monitor.onVideoPacket(packet(2, false), t0);  // still in flight from before the resize
  EXPECT_EQ(monitor.activeConfig()->width, 64u);
  monitor.onVideoPacket(packet(0, true, newSps), t0);
  EXPECT_EQ(monitor.activeConfig()->width, 1008u);
  monitor.onVideoPacket(packet(1, false), t0);
  EXPECT_THAT(monitor.violations(), IsEmpty());
  EXPECT_EQ(monitor.configs(), 2u);
}

TEST(VideoStreamMonitorTest, RestartReadBeforeTheNewConfigWaitsForIt) {
  const Bytes newSps = {0x67, 0x42, 0xc0, 0x1e};
  StreamConfigMessage resized = config(1008, 704);
  resized.sps = "Z0LAHg==";  // newSps
  const auto t0 = Clock::now();
  auto started = [&](VideoStreamMonitor& monitor) {
    monitor.onStreamConfig(config());
    monitor.onVideoPacket(packet(0, true), t0);
    monitor.onVideoPacket(packet(1, false), t0);
  };

  VideoStreamMonitor inTime(1, std::chrono::milliseconds(500));
  started(inTime);
  // A restart read before its config is held, along with the packet that follows it; the config
  // then releases both.
  EXPECT_THAT(inTime.onVideoPacket(packet(0, true, newSps), t0), IsEmpty());
  EXPECT_THAT(inTime.onVideoPacket(packet(1, false), t0), IsEmpty());
  EXPECT_EQ(inTime.onStreamConfig(resized).size(), 2u);
  EXPECT_EQ(inTime.activeConfig()->width, 1008u);
  EXPECT_THAT(inTime.violations(), IsEmpty());

  VideoStreamMonitor never(1, std::chrono::milliseconds(500));
  started(never);
  never.onVideoPacket(packet(0, true, newSps), t0);
  // With no new config inside the grace, the restart is checked against the old config. This
  // yields a sequence violation and then an SPS violation, in that order.
  EXPECT_EQ(never.onTime(t0 + std::chrono::milliseconds(600)).size(), 1u);
  EXPECT_THAT(never.violations(),
              ElementsAre(HasSubstr("expected 2, received 0"), HasSubstr("SPS differs")));
}

TEST(VideoStreamMonitorTest, ChecksTheConfigAndTheParameterSetsItAnnounces) {
  VideoStreamMonitor monitor(1);
  StreamConfigMessage bad = config(100, 48);
  bad.codec = "h264";
  bad.pps = "not base64";
  // One bad config yields three violations in order: codec, PPS that fails to decode, then size.
  monitor.onStreamConfig(bad);
  EXPECT_THAT(monitor.violations(),
              ElementsAre(HasSubstr("codec \"h264\""), HasSubstr("PPS"), HasSubstr("100x48")));

  VideoStreamMonitor mismatch(1);
  mismatch.onStreamConfig(config());
  // The key frame's SPS differs from the one the config announced.
  mismatch.onVideoPacket(packet(0, true, Bytes{0x67, 0x64, 0x00, 0x1f}), Clock::now());
  EXPECT_THAT(mismatch.violations(), ElementsAre(HasSubstr("SPS differs")));
}

TEST(VideoStreamMonitorTest, RatesSpanFirstToLastPacket) {
  VideoStreamMonitor monitor(1);
  monitor.onStreamConfig(config());
  const auto t0 = Clock::now();
  // Eleven packets 100 ms apart span one second from first to last. The test expects 10 frames per
  // second, and bits per second equal to all payload bytes times 8.
  for (int i = 0; i < 11; ++i) {
    monitor.onVideoPacket(packet(static_cast<std::uint16_t>(i), i == 0),
                          t0 + std::chrono::milliseconds(100 * i));
  }
  EXPECT_NEAR(monitor.framesPerSecond(), 10.0, 1e-6);
  EXPECT_NEAR(monitor.bitsPerSecond(), static_cast<double>(monitor.payloadBytes()) * 8, 1e-6);
}

TEST(AudioStreamMonitorTest, StartsAnywhereAndReportsGapsAcrossTheWrap) {
  AudioStreamMonitor monitor;
  const auto t0 = Clock::now();
  ReceivedAudioPacket p;
  // One 50-byte packet is reused; only its sequence changes.
  p.opusPacket = Bytes(50, 1);
  // 65533 → 65535 → 0 → 1 is continuous across the wrap. 1 → 5 is one gap that expected 2 and is
  // missing 3.
  for (std::uint16_t s : {65533, 65534, 65535, 0, 1, 5}) {
    p.header.sequence = s;
    monitor.onAudioPacket(p, t0);
  }
  EXPECT_EQ(monitor.packets(), 6u);
  EXPECT_EQ(monitor.firstSequence(), 65533);
  EXPECT_EQ(monitor.lastSequence(), 5);
  ASSERT_EQ(monitor.gaps().size(), 1u);
  EXPECT_EQ(monitor.gaps()[0].expected, 2);
  EXPECT_EQ(monitor.gaps()[0].missing(), 3);
  EXPECT_THAT(monitor.violations(), ElementsAre(HasSubstr("expected 2, received 5")));
}

}  // namespace
}  // namespace orvalith
