// The host binary serving a device on the network (a peer in a network namespace of its own,
// reached over a veth pair) only once the user approves it, and loopback clients always.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "host_process.h"
#include "packet_client.h"
#include "peer_namespace.h"
#include "signaling_reading.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

// The host and peer ends of the veth pair. The peer address is the one the host logs and the
// commands below approve.
constexpr const char* kHostAddress = "10.77.0.1";
constexpr const char* kPeerAddress = "10.77.0.2";

class DeviceApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer namespace path comes from this variable, and several tests pass it to nsenter.
    ASSERT_NE(std::getenv("ORVALITH_TEST_PEER_NETNS"), nullptr)
        << "run under tests/approval/in_network_namespace.sh";
    configHome = std::filesystem::temp_directory_path() /
                 ("orvalith-approval-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(configHome);
    // Child processes inherit XDG_CONFIG_HOME, so the host and every command run share this test's
    // settings file.
    std::filesystem::create_directories(configHome / "orvalith-host");
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);

    WindowSpec spec;
    spec.title = "Orvalith approval";
    // The window carries this process's pid and a solid fill, so listsTheWindow can find it by id
    // and a stream has pixels to send.
    spec.pid = static_cast<std::uint32_t>(::getpid());
    spec.width = 320;
    spec.height = 240;
    window = std::make_unique<TestWindow>(display, spec);
    ASSERT_TRUE(window->waitViewable());
    window->fill(0, 0, 320, 240, 0x3050A0);
    display.sync();
  }

  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->terminate(), 0);
      // The host's log is printed only when the test failed.
      if (HasFailure()) std::cerr << "Host log:\n" << host->log();
    }
    std::filesystem::remove_all(configHome);
  }

  void startHost() {
    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY);
    // No client connects before the host reports that all its servers are up.
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
  }

  static std::unique_ptr<WsTestClient> peerClient() {
    return fromPeer([] { return std::make_unique<WsTestClient>(9876, "/", kHostAddress); });
  }
  static std::unique_ptr<PacketClient> peerDataClient(std::uint16_t port) {
    return fromPeer([port] { return std::make_unique<PacketClient>(port, kHostAddress); });
  }

  static std::optional<WelcomeMessage> hello(WsTestClient& client) {
    // The name Quest and type headset are what the host's log lines and the device commands show.
    client.sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"Quest","clientVersion":"1",)"
        R"("deviceType":"headset"})");
    return readMessage<WelcomeMessage>(client, "welcome");
  }

  // The error a refused request gets; none when something else came.
  static std::optional<ErrorMessage> refusal(WsTestClient& client, const std::string& request) {
    client.sendText(request);
    const auto text = client.read();
    if (!text) return std::nullopt;
    return decodeMessage<ErrorMessage>(*text);
  }

  // `orvalith-host ARGUMENTS` on the test's settings: its exit status and output.
  static std::pair<int, std::string> hostCommand(const std::string& arguments) {
    // Stderr is merged so the returned text holds the command's messages too.
    const std::string command = std::string(ORVALITH_HOST_BINARY) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = ::pclose(pipe);
    // A command that did not exit normally reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  bool listsTheWindow(WsTestClient& client) {
    client.sendText(R"({"type":"window_list_request"})");
    const auto list = readMessage<WindowListMessage>(client, "window_list");
    if (!list) return false;
    // The list must contain this test's window by id.
    return std::any_of(list->windows.begin(), list->windows.end(),
                       [this](const WindowInfo& info) { return info.id == window->id(); });
  }

  std::filesystem::path configHome;
  TestDisplay display;
  std::unique_ptr<TestWindow> window;
  std::unique_ptr<HostProcess> host;
};

TEST_F(DeviceApprovalTest, ANewDeviceWaitsForApprovalThenStreamsUntilForgotten) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto client = peerClient();
  ASSERT_TRUE(client);
  const auto welcome = hello(*client);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->requiresAuth);
  // An unknown device still gets a welcome, marked requiresAuth, and the host logs its request.
  EXPECT_TRUE(host->waitForLog("Quest (headset) at 10.77.0.2 wants to stream from this computer"));

  // Listing, starting and subscribing are all refused with 403 and a message naming where to
  // approve.
  for (const std::string& request :
       {std::string(R"({"type":"window_list_request"})"),
        R"({"type":"stream_start","windowId":)" + std::to_string(window->id()) + "}",
        R"({"type":"stream_subscribe","windowId":)" + std::to_string(window->id()) + "}"}) {
    SCOPED_TRACE(request);
    const auto error = refusal(*client, request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 403u);
    EXPECT_TRUE(error->message.starts_with("Approve this device on ") &&
                error->message.ends_with(" to stream"))
        << error->message;
  }
  for (const std::uint16_t port : {9944, 9945, 9946}) {
    auto data = peerDataClient(port);
    ASSERT_TRUE(data);
    // Each data port closes a connection from the unapproved peer.
    EXPECT_TRUE(data->closedByHost()) << port;
  }
  EXPECT_TRUE(host->waitForLog("Rejected input connection from 10.77.0.2"));
  // A refused subscribe is not logged as a subscribe request.
  EXPECT_EQ(host->countLog("Stream subscribe request"), 0u);
  EXPECT_TRUE(host->waitForLog("Refused window_list_request from Quest"));
  EXPECT_EQ(host->countLog("Refused window_list_request from Quest"), 1u);

  const auto [listed, devices] = hostCommand("--devices");
  EXPECT_EQ(listed, 0);
  // --devices shows the waiting request in a running host's file.
  EXPECT_NE(devices.find("Waiting for approval:\n  Quest (headset) at 10.77.0.2"),
            std::string::npos)
      << devices;

  const auto [approved, approval] = hostCommand("--approve 10.77.0.2");
  EXPECT_EQ(approved, 0) << approval;
  EXPECT_NE(approval.find("Approved Quest (headset) at 10.77.0.2"), std::string::npos);
  // The running host reads the change and lets the waiting client go on, on the same connection.
  const auto renewed = readMessage<WelcomeMessage>(*client, "welcome");
  ASSERT_TRUE(renewed);
  EXPECT_FALSE(renewed->requiresAuth);

  auto video = peerDataClient(9944);
  ASSERT_TRUE(video);
  EXPECT_TRUE(listsTheWindow(*client));
  client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(window->id()) + "}");
  const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->streamId, 1u);  // the refused starts spent no stream id
  EXPECT_TRUE(readMessage<StreamConfigMessage>(*client, "stream_config"));
  // The first video packet reaches the now-approved peer.
  EXPECT_TRUE(video->readPacket());

  const auto [forgotten, forgetting] = hostCommand("--forget 10.77.0.2");
  EXPECT_EQ(forgotten, 0) << forgetting;
  // Forgetting closes the signaling and video connections and stops the stream.
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(video->closedByHost());
  EXPECT_TRUE(host->waitForLog("Stream 1 stopped"));
}

TEST_F(DeviceApprovalTest, ARefusedDeviceIsNotAskedAboutAgainUntilTheHostRestarts) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto first = peerClient();
  ASSERT_TRUE(first);
  ASSERT_TRUE(hello(*first));
  ASSERT_TRUE(host->waitForLog("wants to stream from this computer"));
  EXPECT_EQ(hostCommand("--deny 10.77.0.2").first, 0);
  // The denied client disconnects before the same device tries again.
  first.reset();

  auto again = peerClient();
  ASSERT_TRUE(again);
  const auto welcome = hello(*again);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->requiresAuth);
  const auto error = refusal(*again, R"({"type":"window_list_request"})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 403u);
  // The refusal is remembered: the second try is refused without a new request in the log.
  EXPECT_EQ(host->countLog("wants to stream from this computer"), 1u);
  // Approving is still possible: a refusal is not a ban.
  EXPECT_EQ(hostCommand("--approve 10.77.0.2").first, 0);
  const auto renewed = readMessage<WelcomeMessage>(*again, "welcome");
  ASSERT_TRUE(renewed);
  EXPECT_FALSE(renewed->requiresAuth);
}

TEST_F(DeviceApprovalTest, AnApprovedDeviceThatComesBackUnderAnotherNameIsANewDevice) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto client = peerClient();
  ASSERT_TRUE(client);
  ASSERT_TRUE(hello(*client));
  ASSERT_TRUE(host->waitForLog("Quest (headset) at 10.77.0.2 wants to stream"));
  ASSERT_EQ(hostCommand("--approve 10.77.0.2").first, 0);
  ASSERT_TRUE(readMessage<WelcomeMessage>(*client, "welcome"));
  auto video = peerDataClient(9944);
  ASSERT_TRUE(video);
  EXPECT_TRUE(listsTheWindow(*client));

  // A name containing U+2028 is a different name from the approved one, so the device counts as
  // new.
  client->sendText(R"({"type":"hello","protocolVersion":1,"clientName":"Quest\u2028Other",)"
                   R"("clientVersion":"1","deviceType":"headset"})");
  const auto welcome = readMessage<WelcomeMessage>(*client, "welcome");
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->requiresAuth);
  // Under its new name the device loses approval, and the host closes its connections.
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(video->closedByHost());
  // The log shows the separator as '?'.
  EXPECT_TRUE(host->waitForLog("Quest?Other (headset) at 10.77.0.2 wants to stream"));
}

TEST_F(DeviceApprovalTest, LoopbackAlwaysAndEveryDeviceWithApprovalOffAreServedAtOnce) {
  // Approval is switched off in the file before the host starts.
  std::ofstream(configHome / "orvalith-host" / "settings.json") << R"({"requireApproval":false})";
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto peer = peerClient();
  ASSERT_TRUE(peer);
  const auto welcome = hello(*peer);
  ASSERT_TRUE(welcome);
  EXPECT_FALSE(welcome->requiresAuth);
  EXPECT_TRUE(listsTheWindow(*peer));

  // Approval back on: the device, never approved, is disconnected; loopback is still served.
  std::ofstream(configHome / "orvalith-host" / "settings.json") << R"({"requireApproval":true})";
  // The running host reads the changed file and closes the never-approved peer.
  EXPECT_TRUE(peer->waitClosed());
  // A loopback client on the same port is served at once, even with approval on.
  WsTestClient local(9876);
  const auto localWelcome = hello(local);
  ASSERT_TRUE(localWelcome);
  EXPECT_FALSE(localWelcome->requiresAuth);
  EXPECT_TRUE(listsTheWindow(local));
}

TEST_F(DeviceApprovalTest, TheReferenceClientWaitsForApprovalAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  // The reference client runs inside the peer namespace through nsenter. Its output is read after
  // the approval lets it finish.
  const std::string command = std::string("nsenter --net=") +
                              std::getenv("ORVALITH_TEST_PEER_NETNS") + " " +
                              ORVALITH_CLIENT_BINARY + " list --host 10.77.0.1 2>&1";
  FILE* client = ::popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(host->waitForLog("orvalith-client (cli) at 10.77.0.2 wants to stream"));
  EXPECT_EQ(hostCommand("--approve 10.77.0.2").first, 0);
  std::string output;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), client)) output += buffer.data();
  const int status = ::pclose(client);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The client must tell its user it is waiting, then list the test window once approved.
  EXPECT_NE(output.find("asks its user to approve this device"), std::string::npos) << output;
  EXPECT_NE(output.find("Orvalith approval"), std::string::npos) << output;
}

TEST(DeviceCommandTest, RefusesWhatItCannotDo) {
  const auto run = [](const std::string& arguments) {
    const std::string command =
        std::string(ORVALITH_HOST_BINARY) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // This directory is never created, so the commands run without any settings file.
  const auto home = std::filesystem::temp_directory_path() /
                    ("orvalith-approval-commands-" + std::to_string(::getpid()));
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  // A malformed or missing address exits with 2. An address with nothing to act on exits with 1.
  // Listing succeeds with 0.
  EXPECT_EQ(run("--approve not-an-address"), 2);
  EXPECT_EQ(run("--approve"), 2);
  EXPECT_EQ(run("--approve 10.77.0.9"), 1);  // nothing asked from there
  EXPECT_EQ(run("--deny 10.77.0.9"), 1);
  EXPECT_EQ(run("--forget 10.77.0.9"), 1);
  EXPECT_EQ(run("--devices"), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orvalith
