// The host binary on a headless sway, with a GTK window to stream and drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <thread>

#include "fixture_window.h"
#include "h264_test_decoder.h"
#include "host_session.h"
#include "input_events.h"
#include "packet_client.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"
#include "quadrant_picture.h"
#include "signaling/message_codec.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using wlr::SwayIpc;

std::vector<wlr::SwayWindow> swayWindows() {
  std::string error;
  const auto ipc = SwayIpc::connect(SwayIpc::socketPath(), error);
  if (!ipc) throw std::runtime_error(error);
  return wlr::swayWindows(ipc->request(SwayIpc::MessageType::getTree));
}

std::optional<wlr::SwayWindow> swayWindow(const std::string& title) {
  for (const auto& window : swayWindows()) {
    if (window.title == title) return window;
  }
  return std::nullopt;
}

std::optional<std::string> swayCommand(const std::string& command) {
  std::string error;
  const auto ipc = SwayIpc::connect(SwayIpc::socketPath(), error);
  return ipc ? ipc->runCommand(command) : error;
}

class WaylandHostTest : public HostSessionTest {
 protected:
  static constexpr const char* kTitle = "Orvalith fixture";

  void SetUp() override {
    fixture = std::make_unique<FixtureWindow>(kTitle, 320, 240);
    ASSERT_TRUE(fixture->waitForLine("ready")) << fixture->output();
    const auto window = swayWindow(kTitle);
    ASSERT_TRUE(window);
    windowId = window->id;
    // A layout the user configured, which applies to keyboards as they come: the host's too.
    ASSERT_FALSE(swayCommand("input type:keyboard xkb_layout de"));
    ASSERT_NO_FATAL_FAILURE(startHost());
  }

  void TearDown() override {
    HostSessionTest::TearDown();
    if (HasFailure()) std::cerr << "Fixture said:\n" << fixture->output();
  }

  // Starts a stream of the fixture, expected at `width` x `height`.
  std::uint8_t startStream(std::uint32_t width = 320, std::uint32_t height = 240) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
    EXPECT_TRUE(config);
    if (config) {
      EXPECT_EQ(config->width, width);
      EXPECT_EQ(config->height, height);
    }
    return started ? started->streamId : 0;
  }

  std::unique_ptr<FixtureWindow> fixture;
  std::uint32_t windowId = 0;
};

TEST_F(WaylandHostTest, StreamsTheWindowAsItIsDrawnAndOnlyWhenItChanges) {
  client->sendText(R"({"type":"window_list_request"})");
  const auto list = readMessage<WindowListMessage>(*client, "window_list");
  ASSERT_TRUE(list);
  const auto listed = std::find_if(list->windows.begin(), list->windows.end(),
                                   [&](const WindowInfo& info) { return info.id == windowId; });
  ASSERT_NE(listed, list->windows.end());
  EXPECT_EQ(listed->title, kTitle);
  EXPECT_EQ(listed->className, "orvalith-fixture");
  EXPECT_EQ(listed->width, 320);
  EXPECT_EQ(listed->height, 240);

  PacketClient video(9944);
  ASSERT_EQ(startStream(), 1);
  H264TestDecoder decoder;
  std::optional<DecodedPicture> picture;
  std::uint16_t sequence = 0;
  // The first frame is a key frame of the window as drawn; more may follow while the pointer
  // appears. Then the window is idle and so is the stream.
  for (int i = 0; i < 20; ++i) {
    const auto packet = video.readPacket(std::chrono::milliseconds(i == 0 ? 5000 : 700));
    if (!packet) break;
    const auto info = readVideoPacketInfo(*packet);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->isKeyFrame, i == 0);
    sequence = packetSequence(*packet);
    picture = decoder.decode(std::span(*packet).subspan(20));
    ASSERT_TRUE(picture);
  }
  ASSERT_TRUE(picture);
  EXPECT_TRUE(shows(*picture, kFirstScheme, 320, 240));
  EXPECT_FALSE(video.readPacket(std::chrono::milliseconds(500)));

  // Another window's drawing changes the output, not the streamed window: no frame.
  FixtureWindow other("Orvalith other", 200, 150);
  ASSERT_TRUE(other.waitForLine("ready"));
  ASSERT_FALSE(swayCommand("[title=\"Orvalith other\"] move position 900 400"));
  for (int i = 0; i < 20 && video.readPacket(std::chrono::milliseconds(300)); ++i) {
  }  // the focus moving to it may redraw the streamed window once
  other.send("next");
  ASSERT_TRUE(other.waitForLine("scheme next"));
  EXPECT_FALSE(video.readPacket(std::chrono::milliseconds(500)));

  // A drawing change gives a frame that shows it.
  const std::size_t mark = fixture->lineCount();
  fixture->send("next");
  ASSERT_TRUE(fixture->waitForLine("scheme next", mark));
  bool sawChange = false;
  for (int i = 0; i < 5 && !sawChange; ++i) {
    const auto packet = video.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packetSequence(*packet), ++sequence);
    picture = decoder.decode(std::span(*packet).subspan(20));
    ASSERT_TRUE(picture);
    sawChange = shows(*picture, kNextScheme, 320, 240);
  }
  EXPECT_TRUE(sawChange);

  client->sendText(R"({"type":"request_keyframe","streamId":1})");
  const auto forced = video.readPacket();
  ASSERT_TRUE(forced);
  EXPECT_TRUE(readVideoPacketInfo(*forced)->isKeyFrame);

  client->sendText(R"({"type":"stream_stop","streamId":1})");
  EXPECT_EQ(client->read(), R"({"type":"stream_stopped","streamId":1})");
  EXPECT_TRUE(host->waitForLog("Stream 1 stopped"));
}

TEST_F(WaylandHostTest, AnApplicationWithADesktopEntryIsListedWithItsIcon) {
  // foot's entry names an icon of the hicolor theme; the fixture has no entry.
  const pid_t foot = ::fork();
  ASSERT_GE(foot, 0);
  if (foot == 0) {
    ::execlp("foot", "foot", "--title", "Orvalith terminal", "sleep", "60", nullptr);
    ::_exit(127);
  }
  std::optional<WindowListMessage> list;
  for (int i = 0; i < 50; ++i) {
    client->sendText(R"({"type":"window_list_request"})");
    list = readMessage<WindowListMessage>(*client, "window_list");
    if (list && list->windows.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(foot, SIGTERM);
  ::waitpid(foot, nullptr, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->windows.size(), 2u);
  for (const WindowInfo& window : list->windows) {
    if (window.title == "Orvalith terminal") {
      EXPECT_EQ(window.className, "foot");
      EXPECT_FALSE(window.iconBase64.empty());
    } else {
      EXPECT_EQ(window.title, kTitle);
      EXPECT_TRUE(window.iconBase64.empty());
    }
  }
}

TEST_F(WaylandHostTest, InputLandsInTheWindowAtItsPlaceAndFocusesIt) {
  // A second window takes the focus; the click must bring the streamed one back.
  FixtureWindow other("Orvalith other", 200, 150);
  ASSERT_TRUE(other.waitForLine("ready"));
  ASSERT_FALSE(swayCommand("[title=\"Orvalith other\"] move position 600 300"));
  const auto focusedAtStart = swayWindow("Orvalith other");
  ASSERT_TRUE(focusedAtStart && focusedAtStart->focused);
  // The host's devices are the seat's only ones: input counts once the window has bound them.
  ASSERT_TRUE(fixture->waitForLine("seat pointer keyboard"));

  PacketClient input(9946);
  const std::uint8_t streamId = startStream();
  ASSERT_EQ(streamId, 1);
  const auto send = [&](const InputEvent& event) { input.write(inputRecord(event.toData())); };
  // A quarter across and three quarters down: (80, 180) in the window.
  send(mouse(kMouseMove, 16384, 49152));
  send(mouse(kMouseDown, 16384, 49152, 0));
  send(mouse(kMouseUp, 16384, 49152, 0));
  const auto press = fixture->waitForLine("button-press");
  ASSERT_TRUE(press) << fixture->output();
  int button = 0, x = 0, y = 0;
  std::istringstream(press->substr(press->find(' '))) >> button >> x >> y;
  EXPECT_EQ(button, 1);
  EXPECT_NEAR(x, 80, 1);
  EXPECT_NEAR(y, 180, 1);
  EXPECT_TRUE(fixture->waitForLine("button-release 1"));
  const auto focused = swayWindow(kTitle);
  EXPECT_TRUE(focused && focused->focused);

  // Keys by position: the US A key, Shift+A, then B with Shift let go again; Caps Lock holds
  // until pressed again.
  std::size_t mark = fixture->lineCount();
  for (const auto& [code, modifiers] :
       std::vector<std::pair<std::uint8_t, std::uint8_t>>{{'A', 0}, {'A', 1}, {'B', 0}}) {
    send(key(kKeyDown, code, modifiers));
    send(key(kKeyUp, code, modifiers));
  }
  EXPECT_TRUE(fixture->waitForLine("key-press 38 a", mark));
  EXPECT_TRUE(fixture->waitForLine("key-release 38 a", mark));
  EXPECT_TRUE(fixture->waitForLine("key-press 38 A", mark));
  EXPECT_TRUE(fixture->waitForLine("key-press 56 b", mark));
  mark = fixture->lineCount();
  for (const std::uint8_t code :
       {std::uint8_t{20}, std::uint8_t{'A'}, std::uint8_t{20}, std::uint8_t{'A'}}) {
    send(key(kKeyDown, code));
    send(key(kKeyUp, code));
  }
  EXPECT_EQ(fixture->waitForLines("key-press 38", 2, mark),
            (std::vector<std::string>{"key-press 38 A", "key-press 38 a"}));

  // The key right of T types what the desktop's layout (German here) puts there, as on X11.
  mark = fixture->lineCount();
  send(key(kKeyDown, 'Y'));
  send(key(kKeyUp, 'Y'));
  EXPECT_EQ(fixture->waitForLine("key-press 29", mark), "key-press 29 z");

  mark = fixture->lineCount();
  send(mouse(kMouseScroll, 16384, 49152, 0, 120));
  send(mouse(kMouseScroll, 16384, 49152, 0, -120));
  EXPECT_TRUE(fixture->waitForLine("scroll up", mark));
  EXPECT_TRUE(fixture->waitForLine("scroll down", mark));
  EXPECT_EQ(other.waitForLine("button-press", 0, std::chrono::milliseconds(0)), std::nullopt);

  // The window moves without sway telling anyone: once the host has seen it move (the first
  // frame after, a few milliseconds), clicks land at their place in it again.
  ASSERT_FALSE(swayCommand("[title=\"" + std::string(kTitle) + "\"] move position 500 50"));
  mark = fixture->lineCount();
  std::optional<std::string> moved;
  for (int i = 0; i < 20 && !moved; ++i) {
    send(mouse(kMouseDown, 49152, 16384, 0));
    send(mouse(kMouseUp, 49152, 16384, 0));
    moved = fixture->waitForLine("button-press", mark, std::chrono::milliseconds(300));
    mark = fixture->lineCount();
  }
  ASSERT_TRUE(moved);
  std::istringstream(moved->substr(moved->find(' '))) >> button >> x >> y;
  EXPECT_NEAR(x, 240, 1);
  EXPECT_NEAR(y, 60, 1);
}

TEST_F(WaylandHostTest, WhatTheHeadsetHeldIsReleasedWhenItGoesAway) {
  ASSERT_TRUE(fixture->waitForLine("seat pointer keyboard"));
  PacketClient input(9946);
  const std::uint8_t streamId = startStream();
  ASSERT_EQ(streamId, 1);
  const auto send = [&](const InputEvent& event) { input.write(inputRecord(event.toData())); };
  // A drag with Shift, not finished: the click first, so that the window has the keyboard.
  send(mouse(kMouseDown, 16384, 49152, 0));
  send(key(kKeyDown, 16, /*modifiers=*/1));
  ASSERT_TRUE(fixture->waitForLine("button-press 1")) << fixture->output();
  ASSERT_TRUE(fixture->waitForLine("key-press 50"));  // the left Shift

  const std::size_t mark = fixture->lineCount();
  client.reset();  // the headset's signaling connection ends
  EXPECT_TRUE(fixture->waitForLine("button-release 1", mark));
  EXPECT_TRUE(fixture->waitForLine("key-release 50", mark));
  EXPECT_TRUE(host->waitForLog("Released what stream 1 held pressed: button left, key LFSH"));
}

// The user resizes the window on the desktop: the stream follows with a stream_config alone
// (window_resized answers only the client's requests) and pictures of the new size.
TEST_F(WaylandHostTest, AWindowResizedOnTheDesktopStreamsAtItsNewSize) {
  PacketClient video(9944);
  startStream();
  ASSERT_TRUE(video.readPacket());
  const std::size_t mark = fixture->lineCount();
  ASSERT_FALSE(swayCommand("[title=\"" + std::string(kTitle) + "\"] resize set 480 352"));
  ASSERT_TRUE(fixture->waitForLine("size 480 352", mark));
  std::optional<StreamConfigMessage> config;
  for (int i = 0; i < 20 && !config; ++i) {
    const auto text = client->read();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\"window_resized\""), std::string::npos) << *text;
    if (text->find("\"stream_config\"") != std::string::npos) {
      config = decodeMessage<StreamConfigMessage>(*text);
    }
  }
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 480u);
  EXPECT_EQ(config->height, 352u);
  H264TestDecoder decoder;
  bool sawNewSize = false;
  for (int i = 0; i < 60 && !sawNewSize; ++i) {
    const auto packet = video.readPacket();
    ASSERT_TRUE(packet);
    const auto picture = decoder.decode(std::span(*packet).subspan(20));
    sawNewSize = picture && picture->width == 480 && picture->height == 352;
  }
  EXPECT_TRUE(sawNewSize);
}

TEST_F(WaylandHostTest, ResizeFollowsTheWindowAndClosingItEndsTheStream) {
  // Tiled, as sway's windows are by default: a tile has the size of its place in the layout.
  ASSERT_FALSE(swayCommand("[title=\"" + std::string(kTitle) + "\"] floating disable"));
  std::optional<wlr::SwayWindow> tiled;
  for (int i = 0; i < 50 && !(tiled && tiled->frame.width == 1280); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tiled = swayWindow(kTitle);
  }
  ASSERT_TRUE(tiled && !tiled->floating);
  const Rect placed = tiled->frame;
  PacketClient video(9944);
  const std::uint8_t streamId = startStream(1280, 720);
  ASSERT_TRUE(video.readPacket());

  const std::size_t mark = fixture->lineCount();
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(windowId) + R"(,"width":480,"height":352})");
  const auto resized = readMessage<WindowResizedMessage>(*client, "window_resized");
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->success);
  EXPECT_EQ(resized->width, 480u);
  EXPECT_EQ(resized->height, 352u);
  EXPECT_TRUE(fixture->waitForLine("size 480 352", mark));
  const auto container = swayWindow(kTitle);
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->floating);  // to take a size of its own
  EXPECT_EQ(container->frame.width, 480);
  EXPECT_EQ(container->frame.x, placed.x);  // where it was: sway would centre it otherwise
  EXPECT_EQ(container->frame.y, placed.y);
  const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 480u);
  EXPECT_EQ(config->height, 352u);

  // Larger than the output (1280x720): the window gets what fits.
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(windowId) +
                   R"(,"width":4000,"height":4000})");
  const auto limited = readMessage<WindowResizedMessage>(*client, "window_resized");
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->success);
  EXPECT_EQ(limited->width, 1280u);
  EXPECT_EQ(limited->height, 720u);
  std::optional<wlr::SwayWindow> fitted;
  for (int i = 0; i < 50 && !(fitted && fitted->frame.width == 1280); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fitted = swayWindow(kTitle);
  }
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->frame, (Rect{placed.x, placed.y, 1280, 720}));  // floating, kept in place

  fixture->close();
  const std::string stopped =
      R"({"type":"stream_stopped","streamId":)" + std::to_string(streamId) + "}";
  bool sawStop = false;
  for (int i = 0; i < 10 && !sawStop; ++i) {
    const auto text = client->read();
    if (!text) break;
    sawStop = *text == stopped;
  }
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(host->waitForLog("was closed"));
}

}  // namespace
}  // namespace orvalith
