// Clicks from the headset through the host binary while every core is busy: the streamed window,
// renamed and covered by another window of its application, is active before the button goes
// down, so the click and the key after it land in it. Needs DISPLAY (Xvfb + openbox) and the
// host's fixed ports.
#include <gtest/gtest.h>

#define XK_LATIN1
#include <X11/keysymdef.h>
#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "busy_cores.h"
#include "host_session.h"
#include "packet_client.h"
#include "recording_window.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using Events = std::vector<ReceivedEvent>;

std::size_t countOf(const Events& events, std::uint8_t type, std::uint8_t detail) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
    return e.type == type && e.detail == detail;
  }));
}

using FocusUnderLoadTest = HostSessionTest;

TEST_F(FocusUnderLoadTest, EveryClickActivatesTheRenamedCoveredWindowAndItsKeyFollows) {
  // Two windows of one application (one WM_CLASS, this process's id) in the same place.
  const RecordingWindowSpec spec{.title = "Twin", .className = "OrvalithTwin"};
  RecordingWindow streamed(spec);
  ASSERT_TRUE(streamed.waitManaged());
  RecordingWindow other(spec);
  ASSERT_TRUE(other.waitManaged());
  ASSERT_NO_FATAL_FAILURE(startHost());
  PacketClient input(9946);
  client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(streamed.id()) + "}");
  const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
  ASSERT_TRUE(started);
  // Input is routed to the stream from here on.
  ASSERT_TRUE(host->waitForLog(fmt::format("Stream {} started", started->streamId)));
  streamed.setTitle("Twin — edited");

  const auto send = [&](std::uint8_t inputType, std::uint8_t eventType, std::uint8_t button) {
    InputEvent event;
    event.streamId = started->streamId;
    event.inputType = inputType;
    event.eventType = eventType;
    event.x = 32767;  // the centre
    event.y = 32767;
    event.button = button;
    input.write(inputRecord(event.toData()));
  };
  const xcb_keycode_t keyA = streamed.keycodeOf(XK_a);
  ASSERT_NE(keyA, 0);

  const BusyCores busy;
  ASSERT_GE(busy.size(), 2u);
  constexpr int kTries = 20;
  int landed = 0;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    other.activate();  // on top, with the keyboard
    ASSERT_TRUE(other.waitFor([&](const Events&) { return other.activeWindow() == other.id(); }));
    streamed.clear();
    other.clear();

    send(kInputMouse, kMouseDown, 0);
    send(kInputMouse, kMouseUp, 0);
    // The key follows once the click has landed, as a user's does: the host has nothing of the
    // click left to do when the key arrives, so the next try starts from a quiet desktop.
    const bool clickArrived = streamed.waitFor(
        [&](const Events& events) { return countOf(events, XCB_BUTTON_RELEASE, 1) == 1; });
    send(kInputKeyboard, kKeyDown, 'A');
    send(kInputKeyboard, kKeyUp, 'A');
    if (clickArrived) {
      streamed.waitFor(
          [&](const Events& events) { return countOf(events, XCB_KEY_RELEASE, keyA) == 1; });
    }
    other.waitFor([](const Events&) { return true; });  // what reached it meanwhile
    const Events& there = streamed.received();
    const Events& elsewhere = other.received();
    const bool clicked =
        countOf(there, XCB_BUTTON_PRESS, 1) == 1 && countOf(elsewhere, XCB_BUTTON_PRESS, 1) == 0;
    const bool typed =
        countOf(there, XCB_KEY_PRESS, keyA) == 1 && countOf(elsewhere, XCB_KEY_PRESS, keyA) == 0;
    const bool active = streamed.activeWindow() == streamed.id();
    EXPECT_TRUE(clicked && typed && active) << "try " << attempt << ": clicked there " << clicked
                                            << ", typed there " << typed << ", active " << active;
    landed += clicked && typed && active;
  }
  EXPECT_EQ(landed, kTries);
  // The log says what was done: which window, found how.
  EXPECT_EQ(host->countLog(fmt::format("Made window 0x{:x} (streamed as 'Twin') active by its id",
                                       streamed.id())),
            static_cast<std::size_t>(kTries));
  EXPECT_EQ(host->countLog("for PID"), 0u);
}

}  // namespace
}  // namespace orvalith
