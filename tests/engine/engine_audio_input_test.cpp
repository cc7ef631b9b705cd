// System audio and input, end to end through the host binary: a tone played on the desktop
// decoded at the client, and a click and a key landing in the streamed window.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>

#include "host_session.h"
#include "input_events.h"
#include "packet_client.h"
#include "recording_window.h"
#include "signaling/message_codec.h"
#include "tone_player.h"
#include "tone_power.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

constexpr int kSampleRate = 48000;
constexpr double kToneHz = 440.0;

// Reads audio packets, checks that their sequence numbers follow each other and decodes them as
// one continuous Opus stream (left channel kept).
class AudioReceiver {
 public:
  explicit AudioReceiver(PacketClient& client) : client_(client) {
    int error = 0;
    decoder_ = opus_decoder_create(kSampleRate, 2, &error);
  }
  ~AudioReceiver() { opus_decoder_destroy(decoder_); }
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;

  // Reads `count` packets; false (with a failure recorded) when one is missing or out of order.
  bool read(int count) {
    for (int i = 0; i < count; ++i) {
      const auto packet = client_.readPacket(std::chrono::seconds(5));
      if (!packet) {
        ADD_FAILURE() << "audio packet missing after " << received_ << " packets";
        return false;
      }
      if (!accept(*packet)) return false;
    }
    return true;
  }

  // Reads until nothing arrives for `quiet`; how many packets came.
  int drain(std::chrono::milliseconds quiet) {
    int count = 0;
    for (; count < 200; ++count) {
      const auto packet = client_.readPacket(quiet);
      if (!packet || !accept(*packet)) break;
    }
    return count;
  }

  std::optional<std::uint16_t> lastSequence() const { return last_; }
  const std::vector<float>& left() const { return left_; }
  void clearSamples() { left_.clear(); }

 private:
  bool accept(const std::vector<std::uint8_t>& packet) {
    ++received_;
    EXPECT_GT(packet.size(), 16u);
    EXPECT_EQ(packet[5], kPacketTypeAudio);
    const std::uint16_t sequence = packetSequence(packet);
    if (last_ && sequence != static_cast<std::uint16_t>(*last_ + 1)) {
      ADD_FAILURE() << "audio sequence " << sequence << " after " << *last_;
      return false;
    }
    last_ = sequence;
    std::vector<float> pcm(static_cast<std::size_t>(kSampleRate / 100 * 2 * 6));
    const int frames =
        opus_decode_float(decoder_, packet.data() + 16, static_cast<opus_int32>(packet.size() - 16),
                          pcm.data(), static_cast<int>(pcm.size() / 2), 0);
    if (frames <= 0) {
      ADD_FAILURE() << "Opus packet " << sequence << " does not decode: " << frames;
      return false;
    }
    for (int i = 0; i < frames; ++i) left_.push_back(pcm[static_cast<std::size_t>(i) * 2]);
    return true;
  }

  PacketClient& client_;
  OpusDecoder* decoder_ = nullptr;
  std::optional<std::uint16_t> last_;
  std::vector<float> left_;
  int received_ = 0;
};

// The tone dominates the decoded sound: far above its octaves, a neighbour and silence.
void expectTone(const std::vector<float>& samples) {
  ASSERT_GE(samples.size(), 4800u);
  const std::vector<float> tail(samples.end() - 4800, samples.end());
  const double tone = tonePower(tail, kToneHz);
  for (const double other : {220.0, 330.0, 660.0, 880.0, 1000.0, 3000.0}) {
    EXPECT_GT(tone, 100.0 * tonePower(tail, other)) << "at " << other << " Hz";
  }
  float peak = 0;
  for (const float sample : tail) peak = std::max(peak, std::abs(sample));
  EXPECT_GT(peak, 0.1f);  // the tone plays at about 0.37 of full scale
}

class AudioInputTest : public HostSessionTest {
 protected:
  void SetUp() override {
    window = std::make_unique<RecordingWindow>(RecordingWindowSpec{
        .title = "Orvalith audio input", .x = 60, .y = 50, .width = 640, .height = 480});
    ASSERT_TRUE(window->waitManaged());
    ASSERT_NO_FATAL_FAILURE(startHost());
  }

  std::uint8_t startStream(xcb_window_t windowId) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    EXPECT_TRUE(readMessage<StreamConfigMessage>(*client, "stream_config"));
    return started ? started->streamId : 0;
  }

  void stopStream(std::uint8_t streamId) {
    client->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(streamId) + "}");
    EXPECT_TRUE(host->waitForLog("Stream " + std::to_string(streamId) + " stopped"));
  }

  std::unique_ptr<RecordingWindow> window;
};

TEST_F(AudioInputTest, DesktopToneArrivesAcrossStreamChangesAndRestarts) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  RecordingWindow second(RecordingWindowSpec{
      .title = "Orvalith audio second", .x = 720, .y = 50, .width = 320, .height = 240});
  ASSERT_TRUE(second.waitManaged());
  PacketClient audioChannel(9945);
  AudioReceiver audio(audioChannel);
  TonePlayer tone(kToneHz, 30);
  ASSERT_TRUE(tone.started());

  // The first stream starts system audio: the tone arrives as one unbroken Opus stream.
  const std::uint8_t first = startStream(window->id());
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started"));
  ASSERT_TRUE(audio.read(50));
  expectTone(audio.left());

  // A second stream starts and the first stops: the same capture keeps going.
  const std::uint8_t other = startStream(second.id());
  ASSERT_TRUE(audio.read(20));
  stopStream(first);
  audio.clearSamples();
  ASSERT_TRUE(audio.read(50));
  expectTone(audio.left());
  EXPECT_EQ(host->countLog("Audio capture + Opus encoding started"), 1u);
  EXPECT_EQ(host->countLog("Audio capture stopped"), 0u);

  // The last stream stops: audio stops; what was in flight may still land, then nothing.
  stopStream(other);
  ASSERT_TRUE(host->waitForLog("Audio capture stopped"));
  EXPECT_LT(audio.drain(std::chrono::milliseconds(500)), 200);
  ASSERT_TRUE(audio.lastSequence());
  const std::uint16_t lastBeforeRestart = *audio.lastSequence();
  EXPECT_FALSE(audioChannel.readPacket(std::chrono::milliseconds(500)));

  // A new stream restarts audio; its first packet follows the last one sent before.
  startStream(window->id());
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started", 2));
  audio.clearSamples();
  ASSERT_TRUE(audio.read(50));
  EXPECT_EQ(*audio.lastSequence(), static_cast<std::uint16_t>(lastBeforeRestart + 50));
  expectTone(audio.left());
}

TEST_F(AudioInputTest, StreamsAskedForTogetherStartAudioOnce) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  RecordingWindow second(RecordingWindowSpec{
      .title = "Orvalith audio second", .x = 720, .y = 50, .width = 320, .height = 240});
  ASSERT_TRUE(second.waitManaged());
  PacketClient audioChannel(9945);
  AudioReceiver audio(audioChannel);
  TonePlayer tone(kToneHz, 30);
  ASSERT_TRUE(tone.started());

  // Both requests go out at once, so both streams register before either gets to starting audio.
  for (const xcb_window_t id : {window->id(), second.id()}) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(id) + "}");
  }
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started"));
  ASSERT_TRUE(audio.read(50));
  expectTone(audio.left());
  ASSERT_TRUE(host->waitForLog("Stream 2 started"));
  EXPECT_EQ(host->countLog("Audio capture + Opus encoding started"), 1u);
}

TEST_F(AudioInputTest, ClickAndKeyLandInTheStreamedWindow) {
  PacketClient input(9946);
  const std::uint8_t streamId = startStream(window->id());
  const auto send = [&](std::uint8_t stream, std::uint8_t inputType, std::uint8_t eventType,
                        std::uint16_t x, std::uint16_t y, std::uint8_t button) {
    InputEvent event;
    event.streamId = stream;
    event.inputType = inputType;
    event.eventType = eventType;
    event.x = x;
    event.y = y;
    event.button = button;
    const auto data = event.toData();
    input.write(inputRecord(data));
  };
  constexpr std::uint8_t kMouse = 1, kKeyboard = 2;
  constexpr std::uint8_t kDown = 2, kUp = 3, kKeyDown = 1, kKeyUp = 2;
  constexpr std::uint8_t kVirtualKeyA = 0x41;

  // A click for a stream that does not exist lands nowhere; the real one at the centre.
  const auto unknown = static_cast<std::uint8_t>(streamId + 1);
  send(unknown, kMouse, kDown, 1000, 1000, 0);
  send(unknown, kMouse, kUp, 1000, 1000, 0);
  send(streamId, kMouse, kDown, 32767, 32767, 0);
  send(streamId, kMouse, kUp, 32767, 32767, 0);
  const auto count = [](const std::vector<ReceivedEvent>& events, std::uint8_t type) {
    return std::count_if(events.begin(), events.end(),
                         [type](const ReceivedEvent& event) { return event.type == type; });
  };
  ASSERT_TRUE(window->waitFor([&](const std::vector<ReceivedEvent>& events) {
    return count(events, XCB_BUTTON_RELEASE) >= 1;
  }));
  const auto& events = window->received();
  ASSERT_EQ(count(events, XCB_BUTTON_PRESS), 1);
  const auto press = *std::find_if(events.begin(), events.end(), [](const ReceivedEvent& event) {
    return event.type == XCB_BUTTON_PRESS;
  });
  EXPECT_EQ(press.detail, 1);  // the left button
  // 32767 of 65535 across 640 x 480: the centre, within rounding.
  EXPECT_NEAR(press.x, 320, 1);
  EXPECT_NEAR(press.y, 240, 1);

  // The click focused the window; the key arrives there as the unshifted 'a'.
  const xcb_keycode_t keycodeA = window->keycodeOf('a');
  ASSERT_NE(keycodeA, 0);
  window->clear();
  send(streamId, kKeyboard, kKeyDown, 0, 0, kVirtualKeyA);
  send(streamId, kKeyboard, kKeyUp, 0, 0, kVirtualKeyA);
  ASSERT_TRUE(window->waitFor([&](const std::vector<ReceivedEvent>& received) {
    return count(received, XCB_KEY_RELEASE) >= 1;
  }));
  const auto& keys = window->received();
  const auto key = std::find_if(keys.begin(), keys.end(), [](const ReceivedEvent& event) {
    return event.type == XCB_KEY_PRESS;
  });
  ASSERT_NE(key, keys.end());
  EXPECT_EQ(key->detail, keycodeA);
  EXPECT_EQ(key->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
}

// The ways input can stop coming while the headset holds something down: its input connection
// ends, its signaling connection ends, it stops the stream, or the host stops.
enum class Ending { inputClosed, signalingClosed, streamStopped, hostStopped };

class HeldInputTest : public AudioInputTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(HeldInputTest, NothingStaysPressedOnTheDesktop) {
  auto input = std::make_unique<PacketClient>(9946);
  const std::uint8_t streamId = startStream(window->id());
  const auto send = [&](InputEvent event) {
    event.streamId = streamId;
    input->write(inputRecord(event.toData()));
  };
  const xcb_keycode_t shift = window->keycodeOf(XK_Shift_L);
  ASSERT_NE(shift, 0);
  const auto shiftDown = [&] { return window->isKeyDown(shift); };
  const auto leftDown = [&] { return (window->pointerMask() & XCB_BUTTON_MASK_1) != 0; };

  // A Shift-drag, begun and not finished.
  send(key(kKeyDown, 16, /*modifiers=*/1));  // Shift
  send(mouse(kMouseDown, 32767, 32767, 0));
  ASSERT_TRUE(window->waitFor([&](const auto&) { return shiftDown() && leftDown(); }));

  switch (GetParam()) {
    case Ending::inputClosed:
      input.reset();
      break;
    case Ending::signalingClosed:
      client.reset();
      break;
    case Ending::streamStopped:
      stopStream(streamId);
      break;
    case Ending::hostStopped:
      EXPECT_EQ(host->terminate(), 0);
      break;
  }
  EXPECT_TRUE(window->waitFor([&](const auto&) { return !shiftDown() && !leftDown(); }));
  EXPECT_TRUE(host->waitForLog("Released what stream " + std::to_string(streamId) +
                               " held pressed: button left, key LFSH"));
}

const char* nameOf(Ending ending) {
  constexpr const char* kNames[] = {"InputClosed", "SignalingClosed", "StreamStopped",
                                    "HostStopped"};
  return kNames[static_cast<int>(ending)];
}

void PrintTo(Ending ending, std::ostream* out) { *out << nameOf(ending); }

INSTANTIATE_TEST_SUITE_P(Endings, HeldInputTest,
                         ::testing::Values(Ending::inputClosed, Ending::signalingClosed,
                                           Ending::streamStopped, Ending::hostStopped),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace orvalith
