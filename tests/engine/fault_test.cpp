// Real faults under the real host binary: a streamed window destroyed, the sound server killed
// and restarted, a video client resetting its connection with data in flight, the X server gone.
// Each must leave the host running, say so in its log and leave everything else working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "host_session.h"
#include "input_events.h"
#include "packet_client.h"
#include "private_sound_server.h"
#include "signaling/message_codec.h"
#include "tone_player.h"
#include "transport/packet_formats.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

extern char** environ;

namespace orvalith {
namespace {

using namespace orvalith::testing;
using namespace std::chrono_literals;

// Keeps windows changing, on its own X connection and thread: a block of fresh noise every few
// milliseconds, so that every stream delivers frames of a real size the whole time.
class Painter {
 public:
  // `side`: the edge of the noise block, which sets how large the encoded frames are.
  explicit Painter(std::vector<xcb_window_t> windows, int side = 64)
      : windows_(std::move(windows)), side_(side) {
    connection_ = xcb_connect(nullptr, nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~Painter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    xcb_disconnect(connection_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Stops drawing into `window` (before the test destroys it).
  void forget(xcb_window_t window) {
    std::lock_guard lock(mutex_);
    std::erase(windows_, window);
    xcb_aux_sync();
  }

 private:
  void xcb_aux_sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  void run() {
    std::minstd_rand random(7);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side_ * side_));
    std::map<xcb_window_t, xcb_gcontext_t> contexts;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, 15ms, [this] { return stop_; })) {
      if (xcb_connection_has_error(connection_)) continue;  // the X server is gone: idle
      for (const xcb_window_t window : windows_) {
        auto [context, added] = contexts.try_emplace(window, XCB_NONE);
        if (added) {
          context->second = xcb_generate_id(connection_);
          xcb_create_gc(connection_, context->second, window, 0, nullptr);
        }
        for (auto& pixel : pixels) pixel = static_cast<std::uint32_t>(random());
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, context->second,
                      static_cast<std::uint16_t>(side_), static_cast<std::uint16_t>(side_), 0, 0, 0,
                      24, static_cast<std::uint32_t>(pixels.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(pixels.data()));
      }
      xcb_aux_sync();  // also keeps our requests from piling up ahead of the server
    }
  }

  xcb_connection_t* connection_ = nullptr;
  std::vector<xcb_window_t> windows_;
  const int side_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// An X server of the test's own, on the first free display from :150, without a window manager;
// killed on destruction. Makes itself the test process's $DISPLAY.
class PrivateXServer {
 public:
  PrivateXServer() {
    for (int number = 150; number < 200 && pid_ < 0; ++number) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      name_ = ":" + std::to_string(number);
      const char* argv[] = {"Xvfb",      name_.c_str(), "-screen",  "0",    "1280x800x24",
                            "-nolisten", "tcp",         "-noreset", nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) !=
          0) {
        pid_ = -1;
      }
      posix_spawn_file_actions_destroy(&actions);
      if (pid_ > 0 && !waitForServer()) kill();
    }
    if (pid_ > 0) ::setenv("DISPLAY", name_.c_str(), 1);
  }
  ~PrivateXServer() { kill(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }
  // Ends the server at once, as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A killed server leaves its socket and lock behind, which would hold the display number.
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X11-unix/X" + name_.substr(1), ignored);
    std::filesystem::remove("/tmp/.X" + name_.substr(1) + "-lock", ignored);
  }

 private:
  bool waitForServer() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      xcb_connection_t* connection = xcb_connect(name_.c_str(), nullptr);
      const bool up = xcb_connection_has_error(connection) == 0;
      xcb_disconnect(connection);
      if (up) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // lost the race for this display
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string name_;
  pid_t pid_ = -1;
};

// Video packets per stream with their sequences; a gap is a failure.
class VideoReceiver {
 public:
  explicit VideoReceiver(PacketClient& client) : client_(client) {}

  // Reads until every stream in `counts` has delivered that many more packets.
  bool readUntil(const std::map<std::uint8_t, std::size_t>& counts, int maxPackets = 2000) {
    std::map<std::uint8_t, std::size_t> target;
    for (const auto& [streamId, count] : counts) target[streamId] = received(streamId) + count;
    for (int i = 0; i < maxPackets; ++i) {
      const bool done = std::all_of(target.begin(), target.end(), [&](const auto& entry) {
        return received(entry.first) >= entry.second;
      });
      if (done) return true;
      const auto packet = client_.readPacket(5s);
      if (!packet) return false;
      accept(*packet);
    }
    return false;
  }

  std::size_t received(std::uint8_t streamId) const {
    const auto found = sequences_.find(streamId);
    return found == sequences_.end() ? 0 : found->second.size();
  }

 private:
  void accept(const std::vector<std::uint8_t>& packet) {
    const auto info = readVideoPacketInfo(packet);
    ASSERT_TRUE(info);
    auto& sequences = sequences_[info->streamId];
    if (!sequences.empty()) {
      EXPECT_EQ(packetSequence(packet), static_cast<std::uint16_t>(sequences.back() + 1))
          << "stream " << int(info->streamId);
    }
    sequences.push_back(packetSequence(packet));
  }

  PacketClient& client_;
  std::map<std::uint8_t, std::vector<std::uint16_t>> sequences_;
};

class FaultTest : public HostSessionTest {
 protected:
  void TearDown() override {
    // ORVALITH_PRINT_HOST_LOG=1 shows what each fault makes the host say, also when it passes.
    if (host && std::getenv("ORVALITH_PRINT_HOST_LOG")) std::cerr << "Host log:\n" << host->log();
    HostSessionTest::TearDown();
  }

  static WindowSpec windowSpec(const std::string& title, int x, int width, int height) {
    WindowSpec spec;
    spec.title = title;
    spec.wmClass = "OrvFault";
    spec.x = x;
    spec.y = 40;
    spec.width = width;
    spec.height = height;
    spec.background = 0x204060;
    return spec;
  }

  std::uint8_t startStream(xcb_window_t windowId) {
    client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    EXPECT_TRUE(started);
    EXPECT_TRUE(readMessage<StreamConfigMessage>(*client, "stream_config"));
    return started ? started->streamId : 0;
  }

  // Reads signaling messages until one contains `text`; bounded.
  bool receiveText(const std::string& text, int attempts = 20) {
    for (int i = 0; i < attempts; ++i) {
      const auto message = client->read(5s);
      if (!message) return false;
      if (message->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The signaling connection answers a ping.
  bool answersPing() {
    client->sendText(R"({"type":"ping"})");
    return receiveText(std::string(kPongText));
  }

  // The level of the first log line containing `text` ("" when there is none).
  std::string levelOf(const std::string& text) const {
    std::istringstream lines(host->log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) == std::string::npos) continue;
      // "{time} {level} {label} : {message}"
      const std::size_t first = line.find(' ');
      const std::size_t second = line.find(' ', first + 1);
      return line.substr(first + 1, second - first - 1);
    }
    return {};
  }

  void expectLoggedAs(const std::string& text, const std::string& level) {
    ASSERT_TRUE(host->waitForLog(text)) << text;
    EXPECT_EQ(levelOf(text), level) << text;
  }

  // Nothing the sanitizers or the C++ runtime print when the host breaks.
  void expectNoCrashReport() {
    const std::string log = host->log();
    for (const char* sign : {"ERROR: AddressSanitizer", "runtime error:", "terminate called",
                             "ERROR: LeakSanitizer", "Aborted"}) {
      EXPECT_EQ(log.find(sign), std::string::npos) << sign;
    }
  }

  std::string streamStoppedText(std::uint8_t streamId) const {
    return R"({"type":"stream_stopped","streamId":)" + std::to_string(streamId) + "}";
  }
};

TEST_F(FaultTest, DestroyedWindowEndsOnlyItsStream) {
  TestDisplay display;
  TestWindow doomed(display, windowSpec("Orvalith fault doomed", 40, 400, 300));
  TestWindow survivor(display, windowSpec("Orvalith fault survivor", 520, 400, 300));
  ASSERT_TRUE(doomed.waitViewable());
  ASSERT_TRUE(survivor.waitViewable());
  ASSERT_NO_FATAL_FAILURE(startHost());
  Painter painter({doomed.id(), survivor.id()});
  PacketClient video(9944);
  VideoReceiver frames(video);
  const std::uint8_t a = startStream(doomed.id());
  const std::uint8_t b = startStream(survivor.id());
  ASSERT_TRUE(frames.readUntil({{a, 5}, {b, 5}}));

  const xcb_window_t doomedId = doomed.id();
  painter.forget(doomedId);
  doomed.destroy();

  // The client hears of it unasked, and the host says why.
  ASSERT_TRUE(receiveText(streamStoppedText(a)));
  expectLoggedAs("Stream stopped with error: Window " + std::to_string(doomedId) + " was closed",
                 "error");
  expectLoggedAs("Capture of stream " + std::to_string(a) + " ended", "error");
  expectLoggedAs("Stream " + std::to_string(a) +
                     " ended because its capture ended; 1 stream(s) "
                     "still active",
                 "warning");
  ASSERT_TRUE(host->waitForLog("Stream " + std::to_string(a) + " stopped"));

  // The other stream goes on without a gap; the dead one sends nothing more once what was on
  // its way has landed.
  ASSERT_TRUE(frames.readUntil({{b, 30}}));
  const std::size_t deadCount = frames.received(a);
  ASSERT_TRUE(frames.readUntil({{b, 30}}));
  EXPECT_EQ(frames.received(a), deadCount);
  EXPECT_TRUE(answersPing());

  // The registry agrees: the dead id is unknown, and stopping the survivor empties it, which
  // ends the audio that the first stream started.
  client->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(a) +
                   R"(,"windowId":1,"width":800,"height":600})");
  EXPECT_TRUE(
      host->waitForLog("Window resize: no active stream for streamId=" + std::to_string(a)));
  client->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(b) + "}");
  ASSERT_TRUE(host->waitForLog("Stream " + std::to_string(b) + " stopped"));
  if (host->countLog("Audio capture + Opus encoding started") == 1) {
    EXPECT_TRUE(host->waitForLog("Audio capture stopped"));
  }
  expectNoCrashReport();
}

TEST_F(FaultTest, SoundServerKilledAndRestartedBringsAudioBack) {
  PrivateSoundServer sound(/*withSink=*/true);
  ::setenv("PULSE_SERVER", sound.address().c_str(), 1);  // for the host and the tone
  TestDisplay display;
  TestWindow window(display, windowSpec("Orvalith fault sound", 40, 400, 300));
  ASSERT_TRUE(window.waitViewable());
  ASSERT_NO_FATAL_FAILURE(startHost());
  Painter painter({window.id()});
  PacketClient video(9944);
  PacketClient audio(9945);
  VideoReceiver frames(video);
  auto tone = std::make_unique<TonePlayer>(440.0, 30);
  ASSERT_TRUE(tone->started());
  const std::uint8_t streamId = startStream(window.id());
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started"));

  // Audio packets follow each other; returns the last sequence read.
  std::optional<std::uint16_t> lastAudio;
  const auto readAudio = [&](int count, std::chrono::milliseconds timeout) {
    int read = 0;
    for (; read < count; ++read) {
      const auto packet = audio.readPacket(timeout);
      if (!packet) break;
      EXPECT_EQ((*packet)[5], kPacketTypeAudio);
      const std::uint16_t sequence = packetSequence(*packet);
      if (lastAudio) {
        EXPECT_EQ(sequence, static_cast<std::uint16_t>(*lastAudio + 1));
      }
      lastAudio = sequence;
    }
    return read;
  };
  ASSERT_EQ(readAudio(30, 5s), 30);

  sound.kill();
  tone.reset();
  expectLoggedAs("Audio capture lost the sound server: ", "error");
  expectLoggedAs("Audio capture cannot reconnect yet: ", "warning");
  readAudio(1000, 500ms);  // what was on its way
  // Video does not notice.
  ASSERT_TRUE(frames.readUntil({{streamId, 20}}));
  EXPECT_TRUE(answersPing());

  sound.restart();
  tone = std::make_unique<TonePlayer>(440.0, 30);
  ASSERT_TRUE(tone->started());
  ASSERT_TRUE(host->waitForLog("Audio capture resumed after ", 1, 15s));
  EXPECT_EQ(levelOf("Audio capture resumed after "), "info");
  // The sequence goes on where it stopped.
  ASSERT_EQ(readAudio(30, 5s), 30);
  ASSERT_TRUE(frames.readUntil({{streamId, 10}}));
  EXPECT_EQ(host->countLog("Audio capture + Opus encoding started"), 1u);
  expectNoCrashReport();
}

TEST_F(FaultTest, VideoClientResetWithDataInFlightLeavesTheRestServing) {
  TestDisplay display;
  TestWindow window(display, windowSpec("Orvalith fault reset", 40, 640, 480));
  ASSERT_TRUE(window.waitViewable());
  ASSERT_NO_FATAL_FAILURE(startHost());
  Painter painter({window.id()}, /*side=*/200);
  PacketClient audio(9945);
  PacketClient input(9946);
  TonePlayer tone(440.0, 30);

  // A video client that reads nothing, with a small receive buffer so data piles up in flight.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket stalled(context);
  stalled.open(boost::asio::ip::tcp::v4());
  stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), 9944});
  const std::uint8_t streamId = startStream(window.id());
  // Once a couple of frames wait for this client the host encodes no more for it: what was sent
  // sits unread. Key-frame requests (big frames) go on meanwhile.
  ASSERT_TRUE(host->waitForLog("Video TCP: sent frame #2 "));
  for (int i = 0; i < 20; ++i) {
    client->sendText(R"({"type":"request_keyframe","streamId":)" + std::to_string(streamId) + "}");
    std::this_thread::sleep_for(50ms);
  }
  int unread = 0;
  ASSERT_EQ(::ioctl(stalled.native_handle(), FIONREAD, &unread), 0);
  EXPECT_GT(unread, 0);

  // Reset: an abortive close throws away what was unread and answers the host with RST.
  stalled.set_option(boost::asio::socket_base::linger(true, 0));
  stalled.close();
  expectLoggedAs("Video connection error: ", "error");
  ASSERT_TRUE(host->waitForLog("Video client disconnected"));

  // The rest is untouched: signaling answers, audio flows in order, input is still accepted.
  EXPECT_TRUE(answersPing());
  std::optional<std::uint16_t> lastAudio;
  for (int i = 0; i < 20; ++i) {
    const auto packet = audio.readPacket(5s);
    ASSERT_TRUE(packet) << "audio packet " << i;
    const std::uint16_t sequence = packetSequence(*packet);
    if (lastAudio) {
      EXPECT_EQ(sequence, static_cast<std::uint16_t>(*lastAudio + 1));
    }
    lastAudio = sequence;
  }
  input.write(inputRecord(pointerMove(streamId, 30000, 30000).toData()));
  EXPECT_FALSE(input.closedByHost(300ms));

  // A new video client starts at a key frame and then runs without a gap.
  PacketClient fresh(9944);
  const auto first = fresh.readPacket(5s);
  ASSERT_TRUE(first);
  const auto info = readVideoPacketInfo(*first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->streamId, streamId);
  EXPECT_TRUE(info->isKeyFrame);
  std::uint16_t sequence = packetSequence(*first);
  for (int i = 0; i < 20; ++i) {
    const auto packet = fresh.readPacket(5s);
    ASSERT_TRUE(packet) << "video packet " << i;
    EXPECT_EQ(packetSequence(*packet), ++sequence);
  }
  EXPECT_EQ(host->countLog("Stream " + std::to_string(streamId) + " stopped"), 0u);
  expectNoCrashReport();
}

TEST_F(FaultTest, LostXServerStopsTheStreamAndKeepsSignaling) {
  auto xserver = std::make_unique<PrivateXServer>();
  ASSERT_TRUE(xserver->running());
  auto display = std::make_unique<TestDisplay>();
  auto window = std::make_unique<TestWindow>(
      *display, windowSpec("Orvalith fault lost display", 40, 400, 300));
  ASSERT_TRUE(window->waitViewable());
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto painter = std::make_unique<Painter>(std::vector<xcb_window_t>{window->id()});
  PacketClient video(9944);
  PacketClient input(9946);
  VideoReceiver frames(video);
  const std::uint8_t streamId = startStream(window->id());
  ASSERT_TRUE(frames.readUntil({{streamId, 5}}));

  xserver->kill();
  // Input still on its way to the streamed window lands nowhere, harmlessly.
  for (const std::uint8_t inputType : {1, 2}) {
    InputEvent event;
    event.streamId = streamId;
    event.inputType = inputType;
    event.eventType = 1;
    event.button = 0x41;
    const auto data = event.toData();
    input.write(inputRecord(data));
  }

  ASSERT_TRUE(receiveText(streamStoppedText(streamId)));
  expectLoggedAs("Stream stopped with error: Lost the connection to the X server", "error");
  expectLoggedAs("Capture of stream " + std::to_string(streamId) +
                     " ended: Lost the connection to the X server",
                 "error");
  expectLoggedAs("Stream " + std::to_string(streamId) +
                     " ended because its capture ended; 0 stream(s) still active",
                 "warning");
  EXPECT_TRUE(answersPing());

  // Listing answers an empty list and logs why; a start is refused with the reason.
  client->sendText(R"({"type":"window_list_request"})");
  const auto list = readMessage<WindowListMessage>(*client, "window_list");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->windows.empty());
  expectLoggedAs("Window enumeration failed: Lost the connection to the X server", "error");
  client->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(window->id()) + "}");
  const auto refused = readMessage<ErrorMessage>(*client, "error");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 500u);
  EXPECT_NE(refused->message.find("Stream start failed: "), std::string::npos);
  EXPECT_TRUE(answersPing());
  EXPECT_FALSE(input.closedByHost(200ms));

  // The X server comes back on the same display: streaming and input work again, unrestarted.
  painter.reset();
  window.reset();
  display.reset();
  const std::string displayName = xserver->name();
  xserver.reset();
  xserver = std::make_unique<PrivateXServer>();
  ASSERT_TRUE(xserver->running());
  ASSERT_EQ(xserver->name(), displayName) << "another server took the display meanwhile";
  display = std::make_unique<TestDisplay>();
  window = std::make_unique<TestWindow>(*display,
                                        windowSpec("Orvalith fault display back", 40, 400, 300));
  ASSERT_TRUE(window->waitViewable());
  const std::uint8_t again = startStream(window->id());
  const auto [originX, originY] = window->rootOrigin();
  const auto pointerAtCentre = [&] {
    auto* reply = xcb_query_pointer_reply(
        display->get(), xcb_query_pointer(display->get(), display->screen()->root), nullptr);
    const bool there = reply && std::abs(reply->root_x - (originX + 200)) <= 1 &&
                       std::abs(reply->root_y - (originY + 150)) <= 1;
    std::free(reply);
    return there;
  };
  EXPECT_TRUE(waitUntil([&] {
    input.write(inputRecord(pointerMove(again, 32767, 32767).toData()));
    return pointerAtCentre();
  }));
  expectLoggedAs("Input injection is connected to the X server again", "info");

  window.reset();
  display.reset();
  expectNoCrashReport();
  // TearDown: the host still stops cleanly with status 0.
}

}  // namespace
}  // namespace orvalith
