#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <functional>

#include "input_events.h"
#include "packet_client.h"
#include "support/log_store.h"
#include "test_waiter.h"
#include "transport/audio_server.h"
#include "transport/input_server.h"
#include "transport/packet_formats.h"
#include "transport/video_server.h"

namespace orvalith {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::PacketClient;
using testing::Recorder;

std::size_t countLogged(std::string_view text) {
  std::size_t count = 0;
  for (const auto& entry : LogStore::shared().entries()) {
    if (entry.message.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<std::uint8_t> videoPacket(std::uint8_t streamId, std::uint16_t sequence, bool key,
                                      std::size_t bytes = 100) {
  return buildVideoPacket(streamId, sequence, 0, key, std::vector<std::uint8_t>(bytes, 0x42));
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogStore::shared().setEntries({});
    video = std::make_shared<VideoServer>(group, 0, allowed);
    audio = std::make_shared<AudioServer>(group, 0, allowed);
    input = std::make_shared<InputServer>(group, 0, allowed);
    video->onClientConnected = [this] { videoConnected.add(1); };
    video->onClientDisconnected = [this] { videoDisconnected.add(1); };
    video->onKeyframeNeeded = [this](std::uint8_t streamId) { keyframesNeeded.add(streamId); };
    input->onInputEvent = [this](const InputEvent& event) { events.add(event); };
    // How many events had come when a connection's end was told.
    input->onConnectionEnded = [this] { inputEnded.add(events.values().size()); };
    ASSERT_FALSE(video->start());
    ASSERT_FALSE(audio->start());
    ASSERT_FALSE(input->start());
  }

  void TearDown() override {
    video->stop();
    audio->stop();
    input->stop();
    group.shutdownGracefully();
  }

  std::unique_ptr<PacketClient> connectVideo() {
    auto client = std::make_unique<PacketClient>(video->port());
    EXPECT_TRUE(videoConnected.waitFor(++videoConnections));
    return client;
  }

  EventLoopGroup group{2};
  std::atomic<bool> signalingOpen{true};
  DataServer::PeerCheck allowed = [this](const asio::ip::address&) { return signalingOpen.load(); };
  std::shared_ptr<VideoServer> video;
  std::shared_ptr<AudioServer> audio;
  std::shared_ptr<InputServer> input;
  std::size_t videoConnections = 0;
  Recorder<int> videoConnected;
  Recorder<int> videoDisconnected;
  Recorder<std::uint8_t> keyframesNeeded;
  Recorder<InputEvent> events;
  Recorder<std::size_t> inputEnded;
};

// Frames with nobody to send to are dropped: one warning when it starts, their count when a
// client is back, not a line per frame.
TEST_F(TransportTest, NoClientDropsEveryPacketWithOneWarningAndItsCountAfterwards) {
  for (int i = 0; i < 3; ++i) video->sendVideoFrame(videoPacket(1, i, i == 0));
  EXPECT_EQ(countLogged("Video send failed: no client connected"), 1u);
  EXPECT_EQ(countLogged("frames were not sent"), 0u);

  auto client = connectVideo();
  for (int i = 0; i < 101; ++i) video->sendVideoFrame(videoPacket(1, i, i == 0));
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(client->readPacket());
  EXPECT_EQ(countLogged("Video TCP: sent frame #1 (120 bytes, total 120 bytes)"), 1u);
  EXPECT_EQ(countLogged("Video TCP: sent frame #5 (120 bytes, total 600 bytes)"), 1u);
  EXPECT_EQ(countLogged("Video TCP: sent frame #101 (120 bytes, total 12120 bytes)"), 1u);
  EXPECT_EQ(countLogged("Video TCP: sent frame #"), 6u);
  EXPECT_EQ(countLogged("3 video frames were not sent: no client was connected"), 1u);

  // A second spell without a client is warned about and counted on its own.
  client.reset();
  ASSERT_TRUE(videoDisconnected.waitFor(1));
  for (int i = 0; i < 2; ++i) video->sendVideoFrame(videoPacket(1, i, false));
  video->stop();
  EXPECT_EQ(countLogged("Video send failed: no client connected"), 2u);
  EXPECT_EQ(countLogged("2 video frames were not sent"), 1u);
}

TEST_F(TransportTest, NewestVideoClientReceivesAndAStaleCloseKeepsIt) {
  auto first = connectVideo();
  auto second = connectVideo();
  video->sendVideoFrame(videoPacket(1, 0, true));
  const auto packet = second->readPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, videoPacket(1, 0, true));
  EXPECT_FALSE(first->readPacket(std::chrono::milliseconds(200)));

  first.reset();
  ASSERT_TRUE(videoDisconnected.waitFor(1));
  video->sendVideoFrame(videoPacket(1, 1, false));
  EXPECT_TRUE(second->readPacket());

  second.reset();
  ASSERT_TRUE(videoDisconnected.waitFor(2));
  video->sendVideoFrame(videoPacket(1, 2, false));
  EXPECT_EQ(countLogged("Video send failed: no client connected"), 1u);
}

// On every port the newest connection takes over: the older one, which would only sit idle (or
// hang, when its headset vanished and came back), is closed, and the newer one is served.
TEST_F(TransportTest, ANewConnectionClosesTheOlderOnEveryPort) {
  const struct {
    std::string name;
    std::uint16_t port;
    std::function<bool(PacketClient&)> serves;
  } cases[] = {
      {"video", video->port(),
       [this](PacketClient& client) {
         video->sendVideoFrame(videoPacket(1, 0, true));
         return client.readPacket() == videoPacket(1, 0, true);
       }},
      {"audio", audio->port(),
       [this](PacketClient& client) {
         audio->sendAudioFrame(buildAudioPacket(0, 0, std::vector<std::uint8_t>(50, 1)));
         return client.readPacket().has_value();
       }},
      {"input", input->port(),
       [this](PacketClient& client) {
         client.write(testing::inputRecord(testing::pointerMove(1, 10, 10).toData()));
         return events.waitFor(1);
       }},
  };
  for (const auto& [name, port, serves] : cases) {
    SCOPED_TRACE(name);
    PacketClient first(port);
    PacketClient second(port);
    // Closed when the second was accepted: from then on the second is the one served.
    EXPECT_TRUE(first.closedByHost());
    EXPECT_TRUE(serves(second));
    EXPECT_EQ(countLogged("Closing " + name + " connection 127.0.0.1:"), 1u);
    EXPECT_EQ(countLogged(" took over"), 1u);
    LogStore::shared().setEntries({});
  }
}

TEST_F(TransportTest, StrangersAreRefusedOnEveryPort) {
  signalingOpen = false;
  for (const std::uint16_t port : {video->port(), audio->port(), input->port()}) {
    PacketClient client(port);
    EXPECT_TRUE(client.closedByHost()) << port;
  }
  EXPECT_EQ(countLogged("Rejected video connection from 127.0.0.1:"), 1u);
  EXPECT_EQ(countLogged("Rejected audio connection from 127.0.0.1:"), 1u);
  EXPECT_EQ(countLogged("Rejected input connection from 127.0.0.1:"), 1u);
  EXPECT_TRUE(videoConnected.values().empty());
}

TEST_F(TransportTest, SlowVideoClientStaysBoundedAndResumesAtAKeyFrame) {
  auto client = connectVideo();
  // The client reads nothing while far more than the bound is sent.
  constexpr std::size_t kPacketBytes = 100 * 1000;
  std::uint16_t sequence = 0;
  for (; sequence < 400; ++sequence) {
    video->sendVideoFrame(videoPacket(3, sequence, sequence == 0, kPacketBytes));
    EXPECT_LE(video->queuedBytes(), VideoServer::kMaxQueuedBytes);
  }
  ASSERT_TRUE(keyframesNeeded.waitFor(1));
  EXPECT_EQ(keyframesNeeded.values(), std::vector<std::uint8_t>{3});
  EXPECT_EQ(countLogged("dropping stream 3 frames until the next key frame"), 1u);

  // Read what was queued: an unbroken run from the first packet.
  std::uint16_t expected = 0;
  while (video->queuedBytes() > 0 || expected == 0) {
    const auto packet = client->readPacket();
    ASSERT_TRUE(packet);
    ASSERT_EQ(testing::packetSequence(*packet), expected);
    ++expected;
  }
  while (auto packet = client->readPacket(std::chrono::milliseconds(300))) {
    ASSERT_EQ(testing::packetSequence(*packet), expected);
    ++expected;
  }
  ASSERT_LT(expected, 400);

  // With room again, delta frames are still held back until the key frame.
  video->sendVideoFrame(videoPacket(3, sequence++, false));
  video->sendVideoFrame(videoPacket(3, sequence, true));
  const auto resumed = client->readPacket();
  ASSERT_TRUE(resumed);
  EXPECT_EQ(testing::packetSequence(*resumed), sequence);
  EXPECT_EQ((*resumed)[16], kFrameTypeKey);
}

TEST_F(TransportTest, NewestAudioClientReceivesPackets) {
  audio->sendAudioFrame(buildAudioPacket(0, 0, std::vector<std::uint8_t>(50, 1)));  // vanishes
  PacketClient first(audio->port());
  PacketClient second(audio->port());
  // The second connection is current once a packet sent after it reaches it.
  std::uint16_t sequence = 1;
  std::optional<std::vector<std::uint8_t>> packet;
  while (!packet && sequence < 50) {
    audio->sendAudioFrame(buildAudioPacket(sequence++, 0, std::vector<std::uint8_t>(50, 1)));
    packet = second.readPacket(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), 66u);
  EXPECT_EQ((*packet)[5], kPacketTypeAudio);
  EXPECT_EQ(countLogged("Audio client connected: 127.0.0.1:"), 2u);
}

// Audio is live: a client that stops reading loses the oldest packets beyond the bound, keeps
// the newest, and the log says when the dropping began and how much was lost.
TEST_F(TransportTest, SlowAudioClientLosesTheOldestPacketsAndTheLogSaysSo) {
  PacketClient client(audio->port());
  std::optional<std::vector<std::uint8_t>> packet;
  std::uint16_t sequence = 0;
  while (!packet && sequence < 50) {  // connected once a packet reaches it
    audio->sendAudioFrame(buildAudioPacket(sequence++, 0, std::vector<std::uint8_t>(50, 1)));
    packet = client.readPacket(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(packet);
  const std::uint16_t first = sequence;
  // Far more than the socket buffers hold, so the connection's own queue must give way.
  constexpr std::uint16_t kSent = 600;
  for (std::uint16_t i = 0; i < kSent; ++i) {
    audio->sendAudioFrame(buildAudioPacket(sequence++, 0, std::vector<std::uint8_t>(60000, 2)));
  }
  std::uint16_t received = 0;
  std::uint16_t last = first - 1;
  bool skipped = false;
  while (auto next = client.readPacket(std::chrono::milliseconds(500))) {
    const std::uint16_t current = testing::packetSequence(*next);
    ASSERT_GT(current, last);
    skipped |= current != last + 1 && received > 0;
    last = current;
    ++received;
  }
  EXPECT_TRUE(skipped);
  EXPECT_LT(received, kSent);
  EXPECT_EQ(last, sequence - 1);  // the newest packet always arrives
  // Every episode is announced and closed with its count; together they account for every loss.
  std::size_t episodes = 0;
  std::size_t dropped = 0;
  for (const auto& entry : LogStore::shared().entries()) {
    const auto at = entry.message.find("Audio client caught up; ");
    std::size_t count = 0;
    if (at != std::string::npos &&
        std::sscanf(entry.message.c_str() + at, "Audio client caught up; %zu packets were dropped",
                    &count) == 1) {
      ++episodes;
      dropped += count;
    }
  }
  EXPECT_GE(episodes, 1u);
  EXPECT_EQ(countLogged("Audio client is not keeping up; dropping its oldest packets"), episodes);
  EXPECT_EQ(dropped, kSent - received);
}

TEST_F(TransportTest, InputRecordsAreDeliveredInOrderAndOversizedRecordsClose) {
  PacketClient client(input->port());
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t id = 1; id <= 3; ++id) {
    InputEvent event;
    event.streamId = id;
    event.inputType = 2;
    event.eventType = 1;
    event.button = 65;
    const auto data = event.toData();
    bytes.insert(bytes.end(), {12, 0, 0, 0});
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  client.write(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 7));
  client.write(std::vector<std::uint8_t>(bytes.begin() + 7, bytes.end()));
  ASSERT_TRUE(events.waitFor(3));
  const auto received = events.values();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].streamId, i + 1);
  EXPECT_EQ(received[0].button, 65);

  client.write({0x88, 0x13, 0, 0});  // announces 5000 bytes
  EXPECT_TRUE(client.closedByHost());
  EXPECT_EQ(countLogged("Closing input connection 127.0.0.1:"), 1u);
  ASSERT_TRUE(inputEnded.waitFor(1));

  // A client that closes its end: its last record is delivered before the end is told.
  {
    PacketClient closing(input->port());
    closing.write(testing::inputRecord(testing::key(1, 65).toData()));
  }
  ASSERT_TRUE(inputEnded.waitFor(2));
  EXPECT_EQ(inputEnded.values(), (std::vector<std::size_t>{3, 4}));
}

}  // namespace
}  // namespace orvalith
