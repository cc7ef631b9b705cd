// The host binary on a real X server with openbox: a streamed window whose size changes on the
// desktop streams whole at its new size, and a client's resize is answered with the size the
// window really took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "busy_cores.h"
#include "h264_test_decoder.h"
#include "host_session.h"
#include "packet_client.h"
#include "signaling/message_codec.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr int kMarker = 40;

double meanLuma(const DecodedPicture& picture, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x)
      sum += picture.luma[static_cast<std::size_t>(y * picture.width + x)];
  }
  return sum / static_cast<double>((x1 - x0) * (y1 - y0));
}

class WindowSizeTest : public HostSessionTest {
 protected:
  void SetUp() override {
    WindowSpec spec;
    spec.title = "Orvalith resized window";
    spec.wmClass = "OrvResize";
    spec.pid = static_cast<std::uint32_t>(::getpid());
    spec.x = 40;
    spec.y = 40;
    spec.width = 320;
    spec.height = 240;
    window = std::make_unique<TestWindow>(display, spec);
    ASSERT_TRUE(window->waitViewable());
    ASSERT_NO_FATAL_FAILURE(startHost());
  }

  // Black with a white square in the far corner of a `width` x `height` client area.
  void drawCornerMarker(int width, int height) {
    window->fill(0, 0, width, height, kBlack);
    window->fill(width - kMarker, height - kMarker, kMarker, kMarker, kWhite);
    display.sync();
  }

  std::uint8_t startStream() {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(window->id()) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
    EXPECT_TRUE(config);
    if (config) {
      EXPECT_EQ(config->width, 320u);
    }
    return started ? started->streamId : 0;
  }

  // The next stream_config; fails on a window_resized before it, which answers only requests.
  std::optional<StreamConfigMessage> nextConfigUnasked() {
    for (int i = 0; i < 20; ++i) {
      const auto text = client->read();
      if (!text) return std::nullopt;
      EXPECT_EQ(text->find("\"window_resized\""), std::string::npos) << *text;
      if (text->find("\"stream_config\"") != std::string::npos) {
        return decodeMessage<StreamConfigMessage>(*text);
      }
    }
    return std::nullopt;
  }

  // Decodes the video until a picture of `width` x `height` shows the window's far-corner marker
  // of a `windowWidth` x `windowHeight` client area; the window is drawn again meanwhile, as an
  // application repaints after a resize.
  bool showsCornerAt(PacketClient& video, int width, int height, int windowWidth,
                     int windowHeight) {
    H264TestDecoder decoder;
    for (int packets = 0; packets < 120; ++packets) {
      if (packets % 5 == 0) drawCornerMarker(windowWidth, windowHeight);
      const auto packet = video.readPacket();
      if (!packet) return false;
      const auto picture = decoder.decode(std::span(*packet).subspan(20));
      if (!picture || picture->width != width || picture->height != height) continue;
      const int x1 = windowWidth, y1 = windowHeight;
      const bool corner =
          meanLuma(*picture, x1 - kMarker + 8, y1 - kMarker + 8, x1 - 8, y1 - 8) > 200;
      const bool inside = meanLuma(*picture, x1 - 2 * kMarker, y1 - 2 * kMarker, x1 - kMarker - 8,
                                   y1 - kMarker - 8) < 40;
      if (corner && inside) return true;
    }
    return false;
  }

  // Asks the window manager to maximise the window, as its title bar's button does.
  void maximise() {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window->id();
    event.type = display.atom("_NET_WM_STATE");
    event.data.data32[0] = 1;  // add
    event.data.data32[1] = display.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    event.data.data32[2] = display.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    event.data.data32[3] = 1;  // a normal application
    xcb_send_event(display.get(), 0, display.screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    display.sync();
  }

  // The client area's size as the X server has it now.
  std::pair<int, int> windowSize() {
    const auto cookie = xcb_get_geometry(display.get(), window->id());
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(display.get(), cookie, nullptr);
    std::pair<int, int> size{reply ? reply->width : 0, reply ? reply->height : 0};
    std::free(reply);
    return size;
  }

  TestDisplay display;
  std::unique_ptr<TestWindow> window;
};

// The user drags the window bigger (here: the window manager applies a new size): the stream
// restarts at it and shows the whole window, its far corner included.
TEST_F(WindowSizeTest, AWindowResizedOnTheDesktopStreamsWholeAtItsNewSize) {
  PacketClient video(9944);
  startStream();
  ASSERT_EQ(
      std::system(("xdotool windowsize " + std::to_string(window->id()) + " 640 480").c_str()), 0);
  ASSERT_TRUE(window->waitSize(640, 480));
  const auto config = nextConfigUnasked();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 640u);
  EXPECT_EQ(config->height, 480u);
  EXPECT_TRUE(showsCornerAt(video, 640, 480, 640, 480));
}

TEST_F(WindowSizeTest, AMaximisedWindowStreamsAtItsMaximisedSize) {
  PacketClient video(9944);
  startStream();
  maximise();
  ASSERT_TRUE(waitUntil([&] { return windowSize().first > 320; }));
  const auto config = nextConfigUnasked();
  ASSERT_TRUE(config);
  // The window may still settle: the stream follows until it holds.
  auto [width, height] = windowSize();
  auto latest = *config;
  while (latest.width != ((width + 15u) & ~15u) || latest.height != ((height + 15u) & ~15u)) {
    const auto next = nextConfigUnasked();
    ASSERT_TRUE(next) << "no stream_config of " << width << "x" << height;
    latest = *next;
    std::tie(width, height) = windowSize();
  }
  EXPECT_TRUE(showsCornerAt(video, static_cast<int>(latest.width), static_cast<int>(latest.height),
                            width, height));
}

// A live drag of the window's corner: ten sizes in about a second. The stream restarts every so
// often, not at every size, and ends at the size the drag left, showing the whole window.
TEST_F(WindowSizeTest, ADragRestartsTheStreamAFewTimesAndEndsAtTheLastSize) {
  PacketClient video(9944);
  startStream();
  const auto dragStart = std::chrono::steady_clock::now();
  for (int step = 1; step <= 10; ++step) {
    window->resize(320 + 32 * step, 240 + 16 * step);  // returns once applied
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto drag = std::chrono::steady_clock::now() - dragStart;
  std::optional<StreamConfigMessage> config;
  while (!config || config->width != 640 || config->height != 400) {
    config = nextConfigUnasked();
    ASSERT_TRUE(config) << "no stream_config of 640x400";
  }
  EXPECT_TRUE(showsCornerAt(video, 640, 400, 640, 400));
  // At most one restart per 250 ms while dragging, and one for the last size.
  const auto spacings = std::chrono::duration_cast<std::chrono::milliseconds>(drag).count() / 250;
  EXPECT_LE(host->countLog("changed size to"), static_cast<std::size_t>(spacings + 1));
}

// An absurd size asked for on a busy machine: the window manager gives the window what fits,
// later than usual; the answer names the size the stream really has.
TEST_F(WindowSizeTest, AResizeOnABusyMachineIsAnsweredWithTheSizeTheWindowTook) {
  const std::uint8_t streamId = startStream();
  const BusyCores busy;
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                   R"(,"windowId":)" + std::to_string(window->id()) +
                   R"(,"width":30000,"height":30000})");
  const auto resized = readMessage<WindowResizedMessage>(*client, "window_resized", 20);
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->success);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // what the window has a second later
  const auto [width, height] = windowSize();
  EXPECT_EQ(resized->width, (static_cast<std::uint32_t>(width) + 15u) & ~15u);
  EXPECT_EQ(resized->height, (static_cast<std::uint32_t>(height) + 15u) & ~15u);
  EXPECT_GT(width, 320);
}

}  // namespace
}  // namespace orvalith
