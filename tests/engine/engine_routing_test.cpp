// Resize, input and audio routing of the host binary on a real X server and sound server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <span>

#include "h264_test_decoder.h"
#include "host_session.h"
#include "input_events.h"
#include "packet_client.h"
#include "signaling/message_codec.h"
#include "tone_player.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

class RoutingTest : public HostSessionTest {
 protected:
  void SetUp() override {
    WindowSpec spec;
    spec.title = "Orvalith routing";
    spec.wmClass = "OrvRouting";
    spec.x = 40;
    spec.y = 40;
    spec.width = 630;
    spec.height = 470;
    spec.background = 0x404040;
    window = std::make_unique<TestWindow>(display, spec);
    ASSERT_TRUE(window->waitViewable());
    ASSERT_NO_FATAL_FAILURE(startHost());
  }

  std::uint8_t startStream() { return startStreamOf(window->id()); }
  std::uint8_t startStreamOf(xcb_window_t id) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(id) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    EXPECT_TRUE(readMessage<StreamConfigMessage>(*client, "stream_config"));
    return started ? started->streamId : 0;
  }

  TestDisplay display;
  std::unique_ptr<TestWindow> window;
};

TEST_F(RoutingTest, ResizeRestartsTheStreamAtTheNewSize) {
  PacketClient video(9944);
  const std::uint8_t streamId = startStream();
  ASSERT_TRUE(video.readPacket());

  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(window->id()) +
                   R"(,"width":1000,"height":700})");
  const auto resized = readMessage<WindowResizedMessage>(*client, "window_resized");
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->success);
  EXPECT_EQ(resized->width, 1008u);
  EXPECT_EQ(resized->height, 704u);
  const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 1008u);
  EXPECT_EQ(config->height, 704u);

  // The restarted encoder begins with a key frame and its own sequence.
  H264TestDecoder decoder;
  std::optional<std::vector<std::uint8_t>> packet;
  for (int i = 0; i < 10; ++i) {
    packet = video.readPacket();
    ASSERT_TRUE(packet);
    if (readVideoPacketInfo(*packet)->isKeyFrame && packetSequence(*packet) == 0) break;
  }
  const auto picture = decoder.decode(std::span(*packet).subspan(20));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1008);
  EXPECT_EQ(picture->height, 704);

  // Far larger than the screen: the window gets what fits, and the answer says what it got.
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(window->id()) +
                   R"(,"width":30000,"height":30000})");
  const auto limited = readMessage<WindowResizedMessage>(*client, "window_resized");
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->success);
  const xcb_screen_t* screen = display.screen();
  const auto roundUp16 = [](std::uint32_t value) { return (value + 15) & ~15u; };
  EXPECT_LE(limited->width, roundUp16(screen->width_in_pixels));
  EXPECT_LE(limited->height, roundUp16(screen->height_in_pixels));
  EXPECT_GT(limited->width, 1008u);
  EXPECT_TRUE(readMessage<StreamConfigMessage>(*client, "stream_config"));
  const auto [x, y] = window->rootOrigin();
  const auto geometry =
      xcb_get_geometry_reply(display.get(), xcb_get_geometry(display.get(), window->id()), nullptr);
  ASSERT_NE(geometry, nullptr);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + geometry->width, screen->width_in_pixels);
  EXPECT_LE(y + geometry->height, screen->height_in_pixels);
  EXPECT_EQ(roundUp16(geometry->width), limited->width);
  std::free(geometry);

  client->sendText(R"({"type":"window_resize","streamId":99,"windowId":1,"width":10,"height":10})");
  const auto refused = readMessage<WindowResizedMessage>(*client, "window_resized");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->streamId, 99);
}

TEST_F(RoutingTest, WindowDestroyedDuringResizeEndsTheStream) {
  const std::uint8_t streamId = startStream();
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(window->id()) +
                   R"(,"width":800,"height":600})");
  window->destroy();
  display.sync();
  // Both answers come, in either order: the capture may see the window go first. The client asked
  // for a resize, not an end, and is told that the stream stopped.
  std::optional<WindowResizedMessage> resized;
  std::size_t stopped = 0;
  for (int i = 0; i < 2; ++i) {
    const auto text = client->read();
    ASSERT_TRUE(text);
    if (*text == R"({"type":"stream_stopped","streamId":)" + std::to_string(streamId) + "}") {
      ++stopped;
    } else {
      resized = decodeMessage<WindowResizedMessage>(*text);
    }
  }
  EXPECT_EQ(stopped, 1u);
  ASSERT_TRUE(resized);
  EXPECT_FALSE(resized->success);
  EXPECT_EQ(resized->width, 800u);
  EXPECT_EQ(resized->height, 600u);

  // The stream is gone: another resize finds no stream.
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":1,"width":800,"height":600})");
  EXPECT_TRUE(
      host->waitForLog("Window resize: no active stream for streamId=" + std::to_string(streamId)));
  EXPECT_EQ(host->countLog("Window resize complete"), 0u);
}

// Keys typed before any click go to the window that is active: the streamed one, not another
// window of the same application.
TEST_F(RoutingTest, AStreamStartBringsTheStreamedWindowForwardNotItsSibling) {
  WindowSpec spec;
  spec.title = "Orvalith routing sibling";
  spec.wmClass = "OrvRouting";
  spec.x = 400;
  spec.y = 300;
  TestWindow sibling(display, spec);
  ASSERT_TRUE(sibling.waitViewable());
  const auto active = [&] {
    auto* reply = xcb_get_property_reply(
        display.get(),
        xcb_get_property(display.get(), 0, display.screen()->root,
                         display.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t window = XCB_NONE;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return window;
  };
  // The older window of the two is made active, as a pager would, then the newer one streams.
  xcb_client_message_event_t activate{};
  activate.response_type = XCB_CLIENT_MESSAGE;
  activate.format = 32;
  activate.window = window->id();
  activate.type = display.atom("_NET_ACTIVE_WINDOW");
  activate.data.data32[0] = 2;  // from a pager
  xcb_send_event(display.get(), 0, display.screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&activate));
  display.sync();
  ASSERT_TRUE(waitUntil([&] { return active() == window->id(); }));
  startStreamOf(sibling.id());
  EXPECT_TRUE(waitUntil([&] { return active() == sibling.id(); }));
}

TEST_F(RoutingTest, InputMovesThePointerOntoTheStreamedWindow) {
  PacketClient input(9946);
  const std::uint8_t streamId = startStream();
  const auto [originX, originY] = window->rootOrigin();

  const auto send = [&](std::uint8_t stream, std::uint16_t x, std::uint16_t y) {
    input.write(inputRecord(pointerMove(stream, x, y).toData()));
  };
  const auto pointer = [&] {
    auto* reply = xcb_query_pointer_reply(
        display.get(), xcb_query_pointer(display.get(), display.screen()->root), nullptr);
    std::pair<int, int> position{reply ? reply->root_x : -1, reply ? reply->root_y : -1};
    std::free(reply);
    return position;
  };

  // An event for a stream that does not exist does nothing.
  display.warpPointer(5, 5);
  send(static_cast<std::uint8_t>(streamId + 1), 65535, 65535);
  send(streamId, 32767, 32767);
  const std::pair<int, int> centre{originX + 314, originY + 234};
  EXPECT_TRUE(waitUntil([&] {
    const auto [x, y] = pointer();
    return std::abs(x - centre.first) <= 1 && std::abs(y - centre.second) <= 1;
  })) << pointer().first
      << "," << pointer().second;

  // The window manager moves the window: input follows it there.
  window->moveTo(originX + 300, originY + 100);
  ASSERT_TRUE(waitUntil([&] { return window->rootOrigin().first != originX; }));
  const auto [movedX, movedY] = window->rootOrigin();
  const std::pair<int, int> movedCentre{movedX + 314, movedY + 234};
  EXPECT_TRUE(waitUntil([&] {
    send(streamId, 32767, 32767);  // again until the host has heard of the move
    const auto [x, y] = pointer();
    return std::abs(x - movedCentre.first) <= 1 && std::abs(y - movedCentre.second) <= 1;
  })) << pointer().first
      << "," << pointer().second << " for " << movedCentre.first << "," << movedCentre.second;
}

TEST_F(RoutingTest, ThePointerOverAnIdleWindowShowsWhereItIsInTheDecodedPicture) {
  PacketClient video(9944);
  PacketClient input(9946);
  display.warpPointer(5, 700);  // away from the window
  const std::uint8_t streamId = startStream();
  const auto moveTo = [&](std::uint16_t x, std::uint16_t y) {
    input.write(inputRecord(pointerMove(streamId, x, y).toData()));
  };
  H264TestDecoder decoder;
  // Decodes what arrives until `done` holds for a picture; bounded.
  const auto decodeUntil = [&](const std::function<bool(const DecodedPicture&)>& done) {
    for (int i = 0; i < 200; ++i) {
      const auto packet = video.readPacket(std::chrono::seconds(2));
      if (!packet) return false;  // an idle window sends nothing
      const auto picture = decoder.decode(std::span(*packet).subspan(20));
      if (picture && done(*picture)) return true;
    }
    return false;
  };
  // Whether cursor pixels, far from the window's grey, are around (x, y) of the picture.
  const auto cursorAt = [](const DecodedPicture& picture, int x, int y) {
    const int grey = picture.luma[static_cast<std::size_t>(picture.height / 2) * picture.width + 4];
    int count = 0;
    for (int py = std::max(0, y - 12); py < std::min(picture.height, y + 12); ++py) {
      for (int px = std::max(0, x - 12); px < std::min(picture.width, x + 12); ++px) {
        count +=
            std::abs(picture.luma[static_cast<std::size_t>(py) * picture.width + px] - grey) > 40;
      }
    }
    return count > 10;
  };
  ASSERT_TRUE(decodeUntil([](const DecodedPicture&) { return true; }));

  // The window draws nothing: the pointer's motion alone brings the pictures that show it.
  moveTo(32767, 32767);
  EXPECT_TRUE(decodeUntil([&](const DecodedPicture& p) { return cursorAt(p, 315, 235); }));
  moveTo(13107, 13107);
  EXPECT_TRUE(decodeUntil(
      [&](const DecodedPicture& p) { return cursorAt(p, 126, 94) && !cursorAt(p, 315, 235); }));
}

TEST_F(RoutingTest, AudioFlowsWithTheFirstStreamAndStopsWithTheLast) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  PacketClient audio(9945);
  const std::uint8_t streamId = startStream();
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started"));

  // The null sink's monitor delivers (silence at least) every 10 ms; a tone makes real packets.
  // It ends with the test: a sound left playing would reach the next test's capture.
  const TonePlayer tone(440, 3);
  std::optional<std::uint16_t> previous;
  int packets = 0;
  for (; packets < 30; ++packets) {
    const auto packet = audio.readPacket(std::chrono::seconds(5));
    ASSERT_TRUE(packet) << "after " << packets << " packets";
    EXPECT_EQ((*packet)[5], kPacketTypeAudio);
    if (previous) {
      EXPECT_EQ(packetSequence(*packet), static_cast<std::uint16_t>(*previous + 1));
    }
    previous = packetSequence(*packet);
  }

  client->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(streamId) + "}");
  ASSERT_TRUE(host->waitForLog("Stream " + std::to_string(streamId) + " stopped"));
  EXPECT_TRUE(host->waitForLog("Audio capture stopped"));
  // Nothing more arrives once the last stream is gone (what was in flight may still land).
  int after = 0;
  while (audio.readPacket(std::chrono::milliseconds(300)) && after < 100) ++after;
  EXPECT_LT(after, 100);
}

}  // namespace
}  // namespace orvalith
