// The host binary on a desktop of the desktop portal: the real portal frontend over a fake
// backend (fake_portal_backend.py) that answers the window picker as the test says and shares a
// window drawn by pw_window_source through PipeWire.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <set>
#include <span>

#include "h264_test_decoder.h"
#include "input_events.h"
#include "packet_client.h"
#include "portal_desktop.h"
#include "quadrant_picture.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

TEST_F(PortalHostTest, TheSharedWindowIsListedStreamedAndDriven) {
  ASSERT_NO_FATAL_FAILURE(startSharing("share"));
  ASSERT_TRUE(host->waitForLog("Window 1 (\"Portal fixture\", 320x240) is shared"));
  const std::vector<WindowInfo> windows = listWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, 1u);
  EXPECT_EQ(windows[0].title, kTitle);  // the title PipeWire gives the node
  EXPECT_EQ(windows[0].width, 320);
  EXPECT_EQ(windows[0].height, 240);

  // The window without the margin the desktop's buffer has around it.
  PacketClient video(9944);
  ASSERT_TRUE(startStream());
  H264TestDecoder decoder;
  const auto first = video.readPacket(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  EXPECT_TRUE(readVideoPacketInfo(*first)->isKeyFrame);
  auto picture = decoder.decode(std::span(*first).subspan(20));
  ASSERT_TRUE(picture);
  EXPECT_TRUE(shows(*picture, kFirstScheme, 320, 240));

  // The source draws only on change: a change is what brings the next frame.
  const std::vector<Json> shared = waitForRecords([](const auto& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Json& entry) { return entry.value("event", "") == "started"; });
  });
  const auto started = std::find_if(shared.begin(), shared.end(), [](const Json& entry) {
    return entry.value("event", "") == "started";
  });
  ASSERT_NE(started, shared.end());
  ASSERT_EQ(::kill((*started)["source_pid"].get<pid_t>(), SIGUSR1), 0);
  bool sawChange = false;
  for (int i = 0; i < 5 && !sawChange; ++i) {
    const auto packet = video.readPacket();
    ASSERT_TRUE(packet);
    picture = decoder.decode(std::span(*packet).subspan(20));
    ASSERT_TRUE(picture);
    sawChange = shows(*picture, kNextScheme, 320, 240);
  }
  EXPECT_TRUE(sawChange);

  // Input through the session: a click a quarter across and three quarters down is at (80, 180)
  // of the stream; keys by position as Linux codes; the wheel in steps.
  PacketClient input(9946);
  const auto send = [&](const InputEvent& event) { input.write(inputRecord(event.toData())); };
  send(mouse(kMouseMove, 16384, 49152));
  send(mouse(kMouseDown, 16384, 49152, 0));
  send(mouse(kMouseUp, 16384, 49152, 0));
  for (const auto& [code, modifiers] :
       std::vector<std::pair<std::uint8_t, std::uint8_t>>{{'A', 0}, {'A', 1}, {'B', 0}}) {
    send(key(kKeyDown, code, modifiers));
    send(key(kKeyUp, code, modifiers));
  }
  send(mouse(kMouseScroll, 16384, 49152, 0, 120));
  const std::vector<Json> entries = waitForRecords(
      [](const auto& entries) { return !calls(entries, "NotifyPointerAxisDiscrete").empty(); });

  const std::vector<Json> motions = calls(entries, "NotifyPointerMotionAbsolute");
  ASSERT_FALSE(motions.empty());
  EXPECT_EQ(motions.back()["stream"], (*started)["node_id"]);
  EXPECT_NEAR(motions.back()["x"].get<double>(), 80, 1);
  EXPECT_NEAR(motions.back()["y"].get<double>(), 180, 1);
  const std::vector<Json> buttons = calls(entries, "NotifyPointerButton");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]["button"], BTN_LEFT);
  EXPECT_EQ(buttons[0]["state"], 1);
  EXPECT_EQ(buttons[1]["state"], 0);

  // Which keys were held at each press of A and B: Shift only for the second A. The first key
  // of the session comes after a Shift tap (desktops drop a session's first key).
  const std::vector<Json> keys = calls(entries, "NotifyKeyboardKeycode");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0]["keycode"], KEY_LEFTSHIFT);
  std::set<int> held;
  std::vector<std::pair<int, bool>> presses;  // key, Shift held
  for (const Json& entry : keys) {
    const int code = entry["keycode"];
    if (entry["state"] == 1) {
      if (code != KEY_LEFTSHIFT) presses.emplace_back(code, held.contains(KEY_LEFTSHIFT));
      held.insert(code);
    } else {
      held.erase(code);
    }
  }
  EXPECT_EQ(presses,
            (std::vector<std::pair<int, bool>>{{KEY_A, false}, {KEY_A, true}, {KEY_B, false}}));
  EXPECT_TRUE(held.empty());
  const std::vector<Json> wheel = calls(entries, "NotifyPointerAxisDiscrete");
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_LT(wheel[0]["steps"], 0);  // up

  // The window turns to 240x320: the list says so, and a click lands where it now is. The
  // portal takes no position beyond the size the window was shared at: a click there is dropped
  // (and said so), not sent where the pointer was.
  ASSERT_EQ(::kill((*started)["source_pid"].get<pid_t>(), SIGUSR2), 0);
  std::vector<WindowInfo> resized;
  for (int i = 0; i < 50 && !(resized.size() == 1 && resized[0].width == 240); ++i) {
    video.readPacket(std::chrono::milliseconds(100));
    resized = listWindows();
  }
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].height, 320);
  send(mouse(kMouseDown, 16384, 60000, 0));
  send(mouse(kMouseUp, 16384, 60000, 0));
  send(mouse(kMouseDown, 16384, 16384, 0));
  send(mouse(kMouseUp, 16384, 16384, 0));
  // The wheel last: once it is recorded, so is all that went before (one call at a time).
  send(mouse(kMouseScroll, 16384, 16384, 0, 120));
  const std::vector<Json> after = waitForRecords(
      [](const auto& entries) { return calls(entries, "NotifyPointerAxisDiscrete").size() == 2; });
  EXPECT_EQ(calls(after, "NotifyPointerButton").size(), 4u);
  const std::vector<Json> moved = calls(after, "NotifyPointerMotionAbsolute");
  EXPECT_NEAR(moved.back()["x"].get<double>(), 60, 1);
  EXPECT_NEAR(moved.back()["y"].get<double>(), 80, 1);
  EXPECT_TRUE(host->waitForLog("Window 1 has grown past the 320x240 it had when shared"));

  client->sendText(R"({"type":"stream_stop","streamId":1})");
  EXPECT_TRUE(readsStreamStopped());
}

TEST_F(PortalHostTest, ACancelledPickerSharesNothingAndTheHostServesOn) {
  ASSERT_NO_FATAL_FAILURE(startSharing("cancel"));
  EXPECT_TRUE(host->waitForLog("No window shared: the desktop's dialog was cancelled"));
  EXPECT_TRUE(listWindows().empty());
  client->sendText(R"({"type":"stream_start","windowId":1})");
  EXPECT_TRUE(host->waitForLog("Window not found: 1"));
}

// The desktop takes the window away under a running stream (each case on a desktop of its own):
// the user revokes the share, the portal goes, or PipeWire does. The headset is told; a window
// whose session ended is no longer offered.
class PortalLossTest : public PortalHostTest {
 protected:
  void streamUntilEnded(const char* pidVariable, int signal, const char* logged, bool stillListed) {
    ASSERT_NO_FATAL_FAILURE(startSharing("share"));
    ASSERT_TRUE(host->waitForLog("is shared"));
    PacketClient video(9944);
    ASSERT_TRUE(startStream());
    ASSERT_TRUE(video.readPacket(std::chrono::seconds(5)));
    ASSERT_EQ(::kill(std::stoi(environment(pidVariable)), signal), 0);
    EXPECT_TRUE(readsStreamStopped());
    EXPECT_TRUE(host->waitForLog(logged));
    EXPECT_EQ(listWindows().size(), stillListed ? 1u : 0u);
  }
};

TEST_F(PortalLossTest, ARevokedShareEndsTheStream) {
  streamUntilEnded("ORVALITH_PORTAL_BACKEND_PID", SIGUSR1, "The desktop stopped sharing window 1",
                   false);
}

TEST_F(PortalLossTest, ALostPortalEndsTheStream) {
  streamUntilEnded("ORVALITH_PORTAL_PID", SIGKILL, "The desktop portal went away", false);
}

// The session lives on: the window stays listed, and a stream of it would be tried again.
TEST_F(PortalLossTest, ALostPipeWireEndsTheStream) {
  streamUntilEnded("ORVALITH_PIPEWIRE_PID", SIGKILL, "Lost the PipeWire connection of window 1",
                   true);
}

}  // namespace
}  // namespace orvalith
