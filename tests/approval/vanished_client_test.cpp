// The host binary and a headset whose link goes down without a word (no FIN, no RST): the peer
// lives in a network namespace of its own, reached over a veth pair. The host gives the headset up
// on every connection within its bound and stops its stream; a headset that comes back is served
// at once, whether its old connections are given up already or still hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "host_process.h"
#include "packet_client.h"
#include "peer_namespace.h"
#include "signaling_reading.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using namespace std::chrono_literals;

constexpr const char* kHostAddress = "10.77.0.1";
constexpr const char* kPeerAddress = "10.77.0.2";
// The host's bound is 10 s on every connection; what it may take beyond is slack for a loaded
// machine.
constexpr auto kNoticeBound = 15s;

// One headset's connections: signaling (welcomed) and the three data ports.
struct Headset {
  std::unique_ptr<WsTestClient> signaling;
  std::unique_ptr<PacketClient> video;
  std::unique_ptr<PacketClient> audio;
  std::unique_ptr<PacketClient> input;
};

class VanishedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peerNamespace(), nullptr) << "run under tests/approval/in_network_namespace.sh";
    configHome = std::filesystem::temp_directory_path() /
                 ("orvalith-vanished-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(configHome);
    std::filesystem::create_directories(configHome / "orvalith-host");
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // Links, not approval, are under test here.
    std::ofstream(configHome / "orvalith-host" / "settings.json") << R"({"requireApproval":false})";

    WindowSpec spec;
    spec.title = "Orvalith vanished";
    spec.pid = static_cast<std::uint32_t>(::getpid());
    spec.width = 320;
    spec.height = 240;
    window = std::make_unique<TestWindow>(display, spec);
    ASSERT_TRUE(window->waitViewable());
    window->fill(0, 0, 320, 240, 0x30A050);
    display.sync();

    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY);
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
  }

  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->terminate(), 0);
      if (HasFailure()) std::cerr << "Host log:\n" << host->log();
    }
    std::filesystem::remove_all(configHome);
  }

  // Connects all four from the peer through `hostAddress`; the peer's address there is `from`.
  void connect(const std::string& hostAddress, const std::string& from, Headset& headset) {
    const auto connected = [&](const char* server) {
      return host->countLog(std::string(server) + " client connected: " + from + ":");
    };
    const std::size_t before[] = {connected("Video"), connected("Audio"), connected("Input")};
    headset.signaling =
        fromPeer([&] { return std::make_unique<WsTestClient>(9876, "/", hostAddress); });
    ASSERT_TRUE(headset.signaling);
    headset.signaling->sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"Quest","clientVersion":"1",)"
        R"("deviceType":"headset"})");
    const auto welcome = readMessage<WelcomeMessage>(*headset.signaling, "welcome");
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(welcome->requiresAuth);
    const auto data = [&](std::uint16_t port) {
      return fromPeer([&] { return std::make_unique<PacketClient>(port, hostAddress); });
    };
    headset.video = data(9944);
    headset.audio = data(9945);
    headset.input = data(9946);
    ASSERT_TRUE(headset.video && headset.audio && headset.input);
    // Accepted before the stream starts, so its first frames go to this video connection.
    ASSERT_TRUE(host->waitForLog("Video client connected: " + from + ":", before[0] + 1));
    ASSERT_TRUE(host->waitForLog("Audio client connected: " + from + ":", before[1] + 1));
    ASSERT_TRUE(host->waitForLog("Input client connected: " + from + ":", before[2] + 1));
  }

  // Streams the test window to `headset`: the stream's id once its config and a first video
  // packet arrived.
  std::optional<std::uint8_t> stream(Headset& headset) {
    headset.signaling->sendText(R"({"type":"stream_start","windowId":)" +
                                std::to_string(window->id()) + "}");
    const auto started = readMessage<StreamStartedMessage>(*headset.signaling, "stream_started");
    if (!started || !readMessage<StreamConfigMessage>(*headset.signaling, "stream_config") ||
        !headset.video->readPacket()) {
      return std::nullopt;
    }
    return started->streamId;
  }

  // The time left until `deadline`, never negative.
  static std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()));
  }

  std::filesystem::path configHome;
  TestDisplay display;
  std::unique_ptr<TestWindow> window;
  std::unique_ptr<HostProcess> host;
};

TEST_F(VanishedClientTest, AHeadsetWhoseLinkDropsIsGivenUpAndServedAgainWhenBack) {
  Headset gone;
  ASSERT_NO_FATAL_FAILURE(connect(kHostAddress, kPeerAddress, gone));
  const auto streamId = stream(gone);
  ASSERT_TRUE(streamId);

  // The headset's end of the link goes down: nothing more reaches the host, not even a reset.
  ASSERT_EQ(inPeer("ip link set orv-peer down"), 0);
  const auto deadline = std::chrono::steady_clock::now() + kNoticeBound;
  EXPECT_TRUE(host->waitForLog(" did not answer for 10 s: giving it up", 1, left(deadline)));
  EXPECT_EQ(host->countLog("Signaling client " + std::string(kPeerAddress) + ":"), 1u);
  EXPECT_TRUE(
      host->waitForLog("Stream " + std::to_string(*streamId) + " stopped", 1, left(deadline)));
  // Every data connection times out as well, streaming or idle.
  EXPECT_TRUE(
      host->waitForLog(" timed out: the client did not answer for 10 s", 3, left(deadline)));
  for (const char* server : {"Video", "Audio", "Input"}) {
    EXPECT_EQ(host->countLog(std::string(server) + " connection " + kPeerAddress + ":"), 1u)
        << server;
  }

  // Back in range, the headset connects anew while its old sockets still hang on its side.
  ASSERT_EQ(inPeer("ip link set orv-peer up"), 0);
  Headset back;
  ASSERT_NO_FATAL_FAILURE(connect(kHostAddress, kPeerAddress, back));
  const auto again = stream(back);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *streamId);
}

TEST_F(VanishedClientTest, AHeadsetBackOnANewLinkTakesOverWhileItsOldConnectionsHang) {
  Headset gone;
  ASSERT_NO_FATAL_FAILURE(connect(kHostAddress, kPeerAddress, gone));
  const auto streamId = stream(gone);
  ASSERT_TRUE(streamId);

  // The old link goes down without a word and the headset comes back at once over another one,
  // with a new address, as from another access point: the host has not noticed anything yet.
  ASSERT_EQ(inPeer("ip link set orv-peer down"), 0);
  ASSERT_EQ(inPeer("ip link add orv-peer2 type veth peer name orv-host2 netns " +
                   std::to_string(::getpid())),
            0);
  ASSERT_EQ(std::system("ip addr add 10.77.1.1/24 dev orv-host2 && ip link set orv-host2 up"), 0);
  ASSERT_EQ(inPeer("ip addr add 10.77.1.2/24 dev orv-peer2 && ip link set orv-peer2 up"), 0);
  Headset back;
  ASSERT_NO_FATAL_FAILURE(connect("10.77.1.1", "10.77.1.2", back));
  EXPECT_TRUE(host->waitForLog("was taken over by 10.77.1.2:"));
  EXPECT_EQ(host->countLog("Client " + std::string(kPeerAddress) + ":"), 1u);
  EXPECT_EQ(host->countLog(": stopping its 1 stream(s) and closing it"), 1u);
  EXPECT_TRUE(host->waitForLog("Stream " + std::to_string(*streamId) + " stopped"));
  // Each data port closes the old connection as the new one takes over.
  for (const char* server : {"video", "audio", "input"}) {
    EXPECT_TRUE(
        host->waitForLog(std::string("Closing ") + server + " connection " + kPeerAddress + ":"))
        << server;
  }
  const auto again = stream(back);
  ASSERT_TRUE(again);

  // The old signaling connection, unanswered, is given up at last: that must not end the stream
  // of the client that took over.
  ASSERT_TRUE(host->waitForLog("WebSocket client disconnected", 1, kNoticeBound));
  back.signaling->sendText(R"({"type":"request_keyframe","streamId":)" + std::to_string(*again) +
                           "}");
  bool keyFrame = false;
  for (int i = 0; i < 100 && !keyFrame; ++i) {
    const auto packet = back.video->readPacket();
    if (!packet) break;
    const auto info = readVideoPacketInfo(*packet);
    keyFrame = info && info->streamId == *again && info->isKeyFrame;
  }
  EXPECT_TRUE(keyFrame);
  EXPECT_EQ(host->countLog("Stream " + std::to_string(*again) + " stopped"), 0u);
}

}  // namespace
}  // namespace orvalith
