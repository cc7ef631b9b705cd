// The host binary on a real X server, driven by a client on loopback.
#include <gtest/gtest.h>

#include <iostream>

#include "h264_test_decoder.h"
#include "host_session.h"
#include "packet_client.h"
#include "quadrant_picture.h"
#include "signaling/message_codec.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

// Averages luma over the middle half of the rows (for a height of 480, rows 120 to 359) and
// columns x0 up to but not including x1, so that the top and bottom edges of the picture do not
// count.
double meanLuma(const DecodedPicture& picture, int x0, int x1) {
  double sum = 0;
  std::size_t count = 0;
  for (int y = picture.height / 4; y < picture.height * 3 / 4; ++y) {
    for (int x = x0; x < x1; ++x) {
      sum += picture.luma[static_cast<std::size_t>(y * picture.width + x)];
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

// Fixture: before the host starts, a 630x470 window is mapped with a black left half and a white
// right half, so every test begins with a known picture to stream.
class EngineTest : public HostSessionTest {
 protected:
  void SetUp() override {
    WindowSpec spec;
    spec.title = "Orvalith e2e left dark";
    spec.wmClass = "OrvE2E";
    spec.pid = static_cast<std::uint32_t>(::getpid());
    spec.x = 50;
    spec.y = 60;
    spec.width = 630;
    spec.height = 470;
    window = std::make_unique<TestWindow>(display, spec);
    ASSERT_TRUE(window->waitViewable());
    // The halves meet at column 315: the left one covers columns 0 to 314, the right one 315 to
    // 629.
    window->fill(0, 0, 315, 470, 0x000000);
    window->fill(315, 0, 315, 470, 0xFFFFFF);
    // The fills are flushed to the X server before the host starts, so the capture can see them.
    display.sync();
    ASSERT_NO_FATAL_FAILURE(startHost());
  }

  // Starts a stream of `windowId` and checks what the host answers first.
  std::uint8_t startStream(std::uint32_t windowId, std::uint32_t width, std::uint32_t height) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    // gtest's ASSERT macros only work in functions that return void, so failures here are EXPECTs,
    // and 0 is returned as the stream id when no stream_started arrives.
    if (!started) return 0;
    const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
    EXPECT_TRUE(config);
    if (config) {
      EXPECT_EQ(config->streamId, started->streamId);
      EXPECT_EQ(config->width, width);
      EXPECT_EQ(config->height, height);
      EXPECT_FALSE(config->sps.empty());
      EXPECT_FALSE(config->pps.empty());
    }
    return started->streamId;
  }

  // window is declared after display, so it is destroyed first, while the connection it was
  // created on still exists.
  TestDisplay display;
  std::unique_ptr<TestWindow> window;
};

TEST_F(EngineTest, StreamsAWindowThatDecodesToItsPicture) {
  // Video packets are read from port 9944; the client is opened before the stream starts.
  PacketClient video(9944);
  client->sendText(R"({"type":"window_list_request"})");
  const auto list = readMessage<WindowListMessage>(*client, "window_list");
  ASSERT_TRUE(list);
  const auto listed = std::find_if(list->windows.begin(), list->windows.end(),
                                   [&](const WindowInfo& info) { return info.id == window->id(); });
  ASSERT_NE(listed, list->windows.end());
  EXPECT_EQ(listed->title, "Orvalith e2e left dark");
  EXPECT_EQ(listed->width, 630);
  EXPECT_EQ(listed->height, 470);

  // The 630x470 window is expected to stream as 640x480, its size rounded up to whole 16-pixel
  // macroblocks.
  const std::uint8_t streamId = startStream(window->id(), 640, 480);
  ASSERT_EQ(streamId, 1);
  const auto first = video.readPacket();
  ASSERT_TRUE(first);
  const auto info = readVideoPacketInfo(*first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->streamId, 1);
  EXPECT_TRUE(info->isKeyFrame);
  EXPECT_EQ(packetSequence(*first), 0);

  // Redirecting a window for capture makes the X server drop its contents until the client
  // repaints, as a real application does on Expose: draw again until the picture shows it.
  H264TestDecoder decoder;
  // The test takes the H.264 data to start after the packet's first 20 bytes.
  std::optional<DecodedPicture> picture = decoder.decode(std::span(*first).subspan(20));
  std::uint16_t sequence = 0;
  const auto showsDrawing = [&](const DecodedPicture& decoded) {
    // Columns 20 to 290 lie inside the black half and 340 to 610 inside the white half, well away
    // from the edge at 315.
    return meanLuma(decoded, 20, 290) < 30.0 && meanLuma(decoded, 340, 610) > 220.0;
  };
  // At most 10 repaints. Each extra packet must carry the next sequence number, so no frame is
  // skipped while the test waits.
  while (picture && !showsDrawing(*picture) && sequence < 10) {
    window->fill(0, 0, 315, 470, 0x000000);
    window->fill(315, 0, 315, 470, 0xFFFFFF);
    display.sync();
    const auto next = video.readPacket();
    ASSERT_TRUE(next);
    EXPECT_EQ(packetSequence(*next), ++sequence);
    picture = decoder.decode(std::span(*next).subspan(20));
  }
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 480);
  EXPECT_LT(meanLuma(*picture, 20, 290), 30.0);    // black: 16 in limited range
  EXPECT_GT(meanLuma(*picture, 340, 610), 220.0);  // white: 235

  // A drawing change arrives as the next frame; a key-frame request gives exactly one key frame
  // even though the window is otherwise idle.
  window->fill(0, 0, 315, 470, 0xFFFFFF);
  display.sync();
  const auto changed = video.readPacket();
  ASSERT_TRUE(changed);
  EXPECT_EQ(packetSequence(*changed), ++sequence);
  const auto changedPicture = decoder.decode(std::span(*changed).subspan(20));
  ASSERT_TRUE(changedPicture);
  // Only the left half was repainted, so it is checked against the white threshold; a mean above
  // 220 means the change was encoded.
  EXPECT_GT(meanLuma(*changedPicture, 20, 290), 220.0);

  client->sendText(R"({"type":"request_keyframe","streamId":1})");
  const auto forced = video.readPacket();
  ASSERT_TRUE(forced);
  EXPECT_TRUE(readVideoPacketInfo(*forced)->isKeyFrame);
  EXPECT_EQ(packetSequence(*forced), ++sequence);
  // During a 300 ms wait nothing more may arrive, because a forced key frame of an idle window is
  // sent only once.
  EXPECT_FALSE(video.readPacket(std::chrono::milliseconds(300)));

  client->sendText(R"({"type":"stream_stop","streamId":1})");
  EXPECT_EQ(client->read(), R"({"type":"stream_stopped","streamId":1})");
  EXPECT_TRUE(host->waitForLog("Stream 1 stopped"));
}

TEST_F(EngineTest, AWindowWiderThanTheEncoderTakesStreamsWholeScaledDown) {
  // Wider than the screen too: the window manager leaves it so, and the capture takes it whole.
  WindowSpec spec;
  spec.title = "Orvalith e2e wide";
  spec.wmClass = "OrvE2E";
  spec.width = 5000;
  spec.height = 1200;
  TestWindow wide(display, spec);
  ASSERT_TRUE(wide.waitViewable());
  // The window manager must leave the full 5000x1200 size, or the expected scaled sizes below
  // would not hold.
  ASSERT_TRUE(wide.waitSize(5000, 1200));
  // Grey up to the middle, then black, and a white marker on the last 40 columns: 2500 and 4960
  // of 5000 are 2048 and 4063.2 of 4096.
  const auto draw = [&] {
    wide.fill(0, 0, 2500, 1200, 0x808080);
    wide.fill(2500, 0, 2460, 1200, 0x000000);
    wide.fill(4960, 0, 40, 1200, 0xFFFFFF);
    display.sync();
  };
  draw();
  PacketClient video(9944);
  // 1200 x 4096 / 5000 = 983.04 rows, padded to whole macroblocks.
  const std::uint8_t streamId = startStream(wide.id(), 4096, 992);
  // The log gives the unpadded height, 983, while the stream config gives the padded 992.
  EXPECT_TRUE(host->waitForLog("is 5000x1200: streaming it scaled down to 4096x983"));

  H264TestDecoder decoder;
  const auto showsDrawing = [](const DecodedPicture& decoded) {
    return meanLuma(decoded, 100, 1900) > 100.0 && meanLuma(decoded, 4070, 4096) > 220.0;
  };
  std::optional<DecodedPicture> picture;
  // The first pass reads without redrawing, because draw() has already run once above.
  for (int i = 0; i < 10 && !(picture && showsDrawing(*picture)); ++i) {
    if (i > 0) draw();  // contents dropped by the redirect come back with a repaint
    const auto packet = video.readPacket();
    ASSERT_TRUE(packet);
    picture = decoder.decode(std::span(*packet).subspan(20));
  }
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 4096);
  EXPECT_EQ(picture->height, 992);
  EXPECT_NEAR(meanLuma(*picture, 100, 1900), 126.0, 8.0);  // 0x80 in limited range
  EXPECT_LT(meanLuma(*picture, 2200, 4000), 30.0);
  EXPECT_GT(meanLuma(*picture, 4070, 4096), 220.0);
  const int row = picture->height / 2;
  // The offset that edgeAlong returns is added to its start column. The grey-to-black edge should
  // be found near column 2048, and the black-to-white edge near 4063, scanning from 3900 across
  // the last 196 columns up to 4096.
  EXPECT_NEAR(1900 + edgeAlong(*picture, 1900, row, 1, 0, 300), 2048, 2);
  EXPECT_NEAR(3900 + edgeAlong(*picture, 3900, row, 1, 0, 196), 4063, 2);
  // The scaling message must appear once per stream, not once per frame.
  EXPECT_EQ(host->countLog("streaming it scaled down"), 1u);

  const std::string stopped = "Stream " + std::to_string(streamId) + " stopped";
  client->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(streamId) + "}");
  EXPECT_TRUE(host->waitForLog(stopped));
}

TEST_F(EngineTest, UnknownWindowIsAnswered404AndNothingRuns) {
  // The id 4000000000 fits in 32 bits but names no window, so it is parsed and then looked up.
  client->sendText(R"({"type":"stream_start","windowId":4000000000})");
  // The host answers stream_started even for an unknown window. The 404 error comes after it.
  ASSERT_TRUE(readMessage<StreamStartedMessage>(*client, "stream_started"));
  const auto error = readMessage<ErrorMessage>(*client, "error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 404u);
  EXPECT_EQ(error->message, "Window not found");
  EXPECT_TRUE(host->waitForLog("Window not found: 4000000000"));
  // No stream may begin, so the log must not show a stream 1 starting.
  EXPECT_EQ(host->countLog("Stream 1 started"), 0u);
}

TEST_F(EngineTest, TwoWindowsStreamAtOnceAndADisconnectStopsBoth) {
  WindowSpec spec;
  spec.title = "Orvalith e2e second";
  spec.wmClass = "OrvE2E";
  spec.x = 700;
  spec.y = 60;
  spec.width = 320;
  spec.height = 240;
  spec.background = 0x808080;
  TestWindow second(display, spec);
  ASSERT_TRUE(second.waitViewable());
  PacketClient video(9944);
  const std::uint8_t a = startStream(window->id(), 640, 480);
  // 320x240 is already a whole number of macroblocks, so the size is expected unchanged.
  const std::uint8_t b = startStream(second.id(), 320, 240);
  ASSERT_NE(a, b);

  // Each stream's packets run from sequence 0 on its own.
  std::map<std::uint8_t, std::vector<std::uint16_t>> sequences;
  window->fill(0, 0, 100, 100, 0x00FF00);
  second.fill(0, 0, 100, 100, 0x0000FF);
  display.sync();
  // Reads until each stream has at least two packets, giving up after 20 packets. After each
  // packet both windows are painted a new colour (0x001100 times i+1 and 0x000011 times i+1), so
  // both keep producing frames.
  for (int i = 0; i < 20 && (sequences[a].size() < 2 || sequences[b].size() < 2); ++i) {
    const auto packet = video.readPacket(std::chrono::seconds(2));
    // On a two-second silence the loop stops early, and the size checks below report which stream
    // is short.
    if (!packet) break;
    sequences[readVideoPacketInfo(*packet)->streamId].push_back(packetSequence(*packet));
    window->fill(0, 0, 100, 100, static_cast<std::uint32_t>(0x001100 * (i + 1)));
    second.fill(0, 0, 100, 100, static_cast<std::uint32_t>(0x000011 * (i + 1)));
    display.sync();
  }
  for (const auto streamId : {a, b}) {
    ASSERT_GE(sequences[streamId].size(), 2u) << int(streamId);
    for (std::size_t i = 0; i < sequences[streamId].size(); ++i) {
      // The i-th packet of each stream must carry sequence i, so the two counters are separate and
      // each starts at 0.
      EXPECT_EQ(sequences[streamId][i], i) << int(streamId);
    }
  }

  // Dropping the signaling client closes its connection, and that disconnect alone must stop both
  // streams.
  client.reset();
  EXPECT_TRUE(host->waitForLog("Stream " + std::to_string(a) + " stopped"));
  EXPECT_TRUE(host->waitForLog("Stream " + std::to_string(b) + " stopped"));
  // The host must exit with status 0 after both streams end. Only then is it released.
  EXPECT_EQ(host->terminate(), 0);
  EXPECT_TRUE(host->waitForLog("All servers and streams stopped"));
  host.reset();
}

}  // namespace
}  // namespace orvalith
