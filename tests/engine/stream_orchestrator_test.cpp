// The engine in-process over the platform fakes, on loopback ports of its own: a stream starts,
// restarts at a new size, stops, ends with its capture, and a client's disconnect stops its
// streams. What the client receives is read as a headset would read it.
#include "engine/stream_orchestrator.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "packet_client.h"
#include "platform/fake/fake_h264_encoder.h"
#include "platform/fake/fake_screen_capture_service.h"
#include "platform/fake/fake_window_controller.h"
#include "signaling_reading.h"
#include "support/main_thread.h"
#include "test_waiter.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
namespace asio = boost::asio;

constexpr std::uint32_t kWindowId = 0x2a00007;

// Called on the engine's main thread; the test waits on the recorders.
class RecordingObserver : public EngineObserver {
 public:
  void streamingChanged(bool value) override { streaming.add(value); }
  void clientChanged(std::optional<std::string> address) override { clients.add(address); }
  void windowsListed(const std::vector<WindowInfo>&) override {}
  void activeStreamCountChanged(int count) override { counts.add(count); }
  void statisticsReset() override { resets.add(0); }
  void frameEncoded(const FrameReport& report) override {
    frameBytes.add(static_cast<std::int64_t>(report.bytes));
  }
  void linkMeasured(const std::optional<LinkReport>& report) override { links.add(report); }
  void deviceAsked(const ClientDevice&) override {}

  // True once the newest stream count is `count`.
  bool waitForCount(int count) {
    return counts.waitUntil(
        [count](const auto& values) { return !values.empty() && values.back() == count; });
  }

  Recorder<bool> streaming;
  Recorder<std::optional<std::string>> clients;
  Recorder<int> counts;
  Recorder<int> resets;
  Recorder<std::int64_t> frameBytes;
  Recorder<std::optional<LinkReport>> links;
};

DesktopWindow editorWindow(double width, double height) {
  DesktopWindow window;
  window.windowId = kWindowId;
  window.frame = Rect{100, 50, width, height};
  window.title = "Editor";
  window.isOnScreen = true;
  window.application = WindowApplication{"Editor", "editor", 4242};
  return window;
}

class EngineTest : public ::testing::Test {
 protected:
  // Runs `function` on the engine's main thread and returns its result. A main thread that does
  // not answer within the bound ends the run: nothing after it could pass.
  template <typename Function>
  auto onMain(Function function) {
    std::packaged_task<std::invoke_result_t<Function>()> task(std::move(function));
    auto result = task.get_future();
    asio::post(main_, [&task] { task(); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the engine's main thread is stuck";
      std::abort();
    }
    return result.get();
  }

  void SetUp() override {
    mainThread_ = std::thread([this] {
      MainThread::install(main_.get_executor());
      main_.run();
      MainThread::uninstall();
    });
    setWindow(630, 470);
    platform_.captureService = capture_;
    platform_.windowController = controller_;
    platform_.encoderFactory = [script = encoder_] {
      return std::make_unique<FakeH264Encoder>(script);
    };
    onMain([this] {
      orchestrator_ = std::make_shared<StreamOrchestrator>(platform_, settings_, observer_, pool_,
                                                           HostServers::Ports{0, 0, 0, 0, 0});
      startError_ = orchestrator_->startServers();
    });
    ASSERT_FALSE(startError_) << startError_.message();
    client_ = std::make_unique<WsTestClient>(
        onMain([this] { return orchestrator_->servers().signaling()->port(); }));
    client_->sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"engine","clientVersion":"1","deviceType":"test"})");
    ASSERT_TRUE(readMessage<WelcomeMessage>(*client_, "welcome"));
    video_ = std::make_unique<PacketClient>(
        onMain([this] { return orchestrator_->servers().video()->port(); }));
  }

  void TearDown() override {
    video_.reset();
    client_.reset();
    if (orchestrator_) {
      auto stopped = asio::co_spawn(main_, orchestrator_->stopAll(), asio::use_future);
      ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      onMain([this] { orchestrator_.reset(); });
    }
    work_.reset();
    mainThread_.join();
    std::filesystem::remove_all(configDir_);
  }

  int encoderCloses() {
    std::lock_guard lock(encoder_->mutex);
    return encoder_->closes;
  }

  void setWindow(double width, double height) {
    DesktopContent content;
    content.windows = {editorWindow(width, height)};
    capture_->setContent(content);
  }

  // Asks for a stream of the window. The answer comes before the engine starts the capture:
  // `captures` is how many captures must have started once this returns (none for a failure).
  std::uint8_t startStream(int captures) {
    client_->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(kWindowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*client_, "stream_started");
    EXPECT_TRUE(started);
    if (captures > 0) {
      EXPECT_TRUE(capture_->waitForStarts(captures));
    }
    return started ? started->streamId : 0;
  }

  // Hands one frame of the window's size to the newest capture, as its capture thread would: a
  // dark left half and a bright right half, an edge that sharpening changes.
  void deliverFrame(int width, int height, double time) {
    auto pool = PixelBufferPool::create(width, height, 1);
    auto frame = pool->acquire();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t level = x < width / 2 ? 0x30 : 0xd0;
        std::uint8_t* pixel = frame->row(y) + 4 * x;
        pixel[0] = pixel[1] = pixel[2] = level;
        pixel[3] = 0xff;
      }
    }
    FakeCaptureStream* stream = capture_->lastStream();
    ASSERT_NE(stream, nullptr);
    stream->deliver(CapturedFrame{frame, time});
  }

  // The first-row hashes of every frame the encoders were given so far.
  std::vector<std::uint64_t> encodedRowHashes() {
    std::lock_guard lock(encoder_->mutex);
    std::vector<std::uint64_t> hashes;
    for (const auto& call : encoder_->calls) hashes.push_back(call.firstRowHash);
    return hashes;
  }

  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{main_.get_executor()};
  std::thread mainThread_;
  std::shared_ptr<FakeScreenCaptureService> capture_ = std::make_shared<FakeScreenCaptureService>();
  std::shared_ptr<FakeH264Encoder::Script> encoder_ = std::make_shared<FakeH264Encoder::Script>();
  // Accepts every request; the window's size changes only when the test says so.
  std::shared_ptr<FakeWindowController> controller_ = std::make_shared<FakeWindowController>();
  HostPlatform platform_;
  std::filesystem::path configDir_ =
      std::filesystem::path(::testing::TempDir()) /
      ("engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  OrvalithSettings settings_{configDir_ / "settings.json"};
  RecordingObserver observer_;
  BlockingPool pool_{2};
  std::shared_ptr<StreamOrchestrator> orchestrator_;
  std::error_code startError_;
  std::unique_ptr<WsTestClient> client_;
  std::unique_ptr<PacketClient> video_;
};

TEST_F(EngineTest, AStreamSendsItsConfigAtTheFirstKeyFrameThenPacketsAndStopsOnRequest) {
  const std::uint8_t streamId = startStream(1);
  EXPECT_EQ(capture_->lastStream()->windowId(), kWindowId);

  deliverFrame(630, 470, 1.0);
  const auto config = readMessage<StreamConfigMessage>(*client_, "stream_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->streamId, streamId);
  EXPECT_EQ(config->windowId, kWindowId);
  EXPECT_EQ(config->width, 640u);  // whole macroblocks
  EXPECT_EQ(config->height, 480u);
  EXPECT_FALSE(config->sps.empty());

  const auto first = video_->readPacket();
  ASSERT_TRUE(first);
  const auto info = readVideoPacketInfo(*first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->streamId, streamId);
  EXPECT_TRUE(info->isKeyFrame);
  EXPECT_EQ(packetSequence(*first), 0);
  deliverFrame(630, 470, 1.02);
  const auto second = video_->readPacket();
  ASSERT_TRUE(second);
  EXPECT_EQ(packetSequence(*second), 1);

  EXPECT_TRUE(observer_.frameBytes.waitFor(2));
  EXPECT_EQ(observer_.resets.values().size(), 1u);

  client_->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(streamId) + "}");
  ASSERT_TRUE(observer_.waitForCount(0));
  EXPECT_EQ(observer_.counts.values(), (std::vector<int>{1, 0}));
  EXPECT_EQ(capture_->stopCount(), 1);
  EXPECT_EQ(encoderCloses(), 1);
}

TEST_F(EngineTest, AResizeRestartsTheStreamAtTheWindowsNewSizeWithItsOwnSequence) {
  const std::uint8_t streamId = startStream(1);
  deliverFrame(630, 470, 1.0);
  ASSERT_TRUE(readMessage<StreamConfigMessage>(*client_, "stream_config"));
  ASSERT_TRUE(video_->readPacket());

  setWindow(1000, 700);  // what the window manager made of the request
  client_->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                    R"(,"windowId":)" + std::to_string(kWindowId) +
                    R"(,"width":1000,"height":700})");
  const auto resized = readMessage<WindowResizedMessage>(*client_, "window_resized");
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->success);
  ASSERT_TRUE(capture_->waitForStarts(2));
  EXPECT_EQ(resized->width, 1008u);
  EXPECT_EQ(resized->height, 704u);
  EXPECT_EQ(capture_->streamsMade(), 2);
  EXPECT_EQ(capture_->stopCount(), 1);
  EXPECT_EQ(capture_->lastStream()->options().width, 1000u);

  deliverFrame(1000, 700, 2.0);
  const auto config = readMessage<StreamConfigMessage>(*client_, "stream_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 1008u);
  EXPECT_EQ(config->height, 704u);
  const auto packet = video_->readPacket();
  ASSERT_TRUE(packet);
  EXPECT_TRUE(readVideoPacketInfo(*packet)->isKeyFrame);
  EXPECT_EQ(packetSequence(*packet), 0);
  // The stream stayed registered throughout.
  EXPECT_EQ(observer_.counts.values(), (std::vector<int>{1}));
}

// The user, the window manager or the application resizes the streamed window on the desktop: the
// stream follows with a stream_config of the new size and no window_resized, which answers only
// the client's own request; no picture read at the old size shows the window cut.
TEST_F(EngineTest, AWindowResizedOnTheDesktopRestartsItsStreamAtTheNewSize) {
  startStream(1);
  deliverFrame(630, 470, 1.0);
  ASSERT_TRUE(readMessage<StreamConfigMessage>(*client_, "stream_config"));
  ASSERT_TRUE(encoder_->waitForCalls(1));

  setWindow(1000, 700);
  ASSERT_TRUE(capture_->reportWindowFrame(Rect{100, 50, 1000, 700}));
  deliverFrame(630, 470, 1.1);  // read at the old size after the change
  ASSERT_TRUE(capture_->waitForStarts(2));
  EXPECT_EQ(capture_->lastStream()->options().width, 1000u);
  deliverFrame(1000, 700, 2.0);

  std::optional<std::string> text;
  for (int i = 0; i < 10; ++i) {
    text = client_->read();
    if (!text || text->find("\"stream_config\"") != std::string::npos) break;
    EXPECT_EQ(text->find("window_resized"), std::string::npos) << *text;
  }
  ASSERT_TRUE(text);
  const auto config = decodeMessage<StreamConfigMessage>(*text);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 1008u);
  EXPECT_EQ(config->height, 704u);
  ASSERT_TRUE(encoder_->waitForCalls(2));
  std::lock_guard lock(encoder_->mutex);
  ASSERT_EQ(encoder_->calls.size(), 2u) << "the frame read at the old size was encoded";
  EXPECT_EQ(encoder_->calls[1].pictureWidth, 1008);
  EXPECT_TRUE(encoder_->calls[1].forceKeyFrame || encoder_->calls[1].frameIndex == 0);
}

// A live drag of the window's corner: the stream restarts every so often, not at every size, and
// ends at the size the drag left.
TEST_F(EngineTest, ADragRestartsTheStreamAFewTimesAndEndsAtTheLastSize) {
  startStream(1);
  const auto dragStart = std::chrono::steady_clock::now();
  Rect frame{100, 50, 630, 470};
  for (int step = 0; step < 10; ++step) {
    frame.width += 20;
    frame.height += 10;
    setWindow(frame.width, frame.height);
    capture_->reportWindowFrame(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto drag = std::chrono::steady_clock::now() - dragStart;
  const auto atLastSize = [this, &frame] {
    std::optional<CaptureOptions> options = capture_->lastStreamOptions();
    return options && options->width == frame.width && options->height == frame.height &&
           capture_->startCount() == capture_->streamsMade();
  };
  ASSERT_TRUE(eventually(atLastSize));
  // At most one restart per 250 ms while dragging, and one for the last size.
  const auto spacings = std::chrono::duration_cast<std::chrono::milliseconds>(drag).count() / 250;
  EXPECT_LE(capture_->streamsMade(), 1 + spacings + 1);
  EXPECT_EQ(onMain([this] { return orchestrator_->activeStreamCount(); }), 1u);
}

// A restart that fails ends the stream: the client hears that its resize failed and that the
// stream is gone, and nothing stays registered.
TEST_F(EngineTest, ARestartThatFailsEndsTheStreamAndTellsTheClient) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenCaptureService&, FakeH264Encoder::Script&)> arrange;
  };
  const std::vector<Case> cases = {
      {"window gone", [](auto& capture, auto&) { capture.setContent({}); }},
      {"encoder refuses",
       [](auto&, auto& encoder) {
         std::lock_guard lock(encoder.mutex);
         encoder.openFailure = "out of encoder sessions";
       }},
      {"capture refuses",
       [](auto& capture, auto&) {
         capture.setStartError(
             CaptureError(CaptureError::Code::failed, "Composite redirect failed"));
       }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    {
      std::lock_guard lock(encoder_->mutex);
      encoder_->openFailure.reset();
    }
    capture_->setStartError(std::nullopt);
    setWindow(630, 470);
    const std::uint8_t streamId = startStream(capture_->startCount() + 1);
    setWindow(1000, 700);
    entry.arrange(*capture_, *encoder_);
    client_->sendText(R"({"type":"window_resize","streamId":)" + std::to_string(streamId) +
                      R"(,"windowId":)" + std::to_string(kWindowId) +
                      R"(,"width":1000,"height":700})");
    const auto resized = readMessage<WindowResizedMessage>(*client_, "window_resized");
    ASSERT_TRUE(resized);
    EXPECT_FALSE(resized->success);
    const auto stopped = client_->read();
    ASSERT_TRUE(stopped);
    EXPECT_NE(stopped->find(R"("type":"stream_stopped","streamId":)" + std::to_string(streamId)),
              std::string::npos)
        << *stopped;
    ASSERT_TRUE(observer_.waitForCount(0));
    EXPECT_EQ(onMain([this] { return orchestrator_->activeStreamCount(); }), 0u);
    EXPECT_EQ(capture_->startCount(), capture_->stopCount()) << "a capture was left running";
  }
}

// Switching sharpening on takes effect for the next stream, without a restart of the host.
TEST_F(EngineTest, SharpeningSwitchedOnAppliesToTheNextStream) {
  const std::uint8_t plain = startStream(1);
  deliverFrame(630, 470, 1.0);
  ASSERT_TRUE(encoder_->waitForCalls(1));
  client_->sendText(R"({"type":"stream_stop","streamId":)" + std::to_string(plain) + "}");
  ASSERT_TRUE(observer_.waitForCount(0));

  onMain([this] {
    settings_.setSharpness(0.8f);
    settings_.setSharpeningEnabled(true);
  });
  startStream(2);
  deliverFrame(630, 470, 2.0);
  ASSERT_TRUE(encoder_->waitForCalls(2));
  const auto hashes = encodedRowHashes();
  EXPECT_NE(hashes[1], hashes[0]) << "the same frame reached the encoder unsharpened";
}

// An encoder that keeps falling behind slows its stream's capture down instead of dropping
// frames at random.
TEST_F(EngineTest, AnEncoderBehindLowersItsCapturesFrameRate) {
  startStream(1);
  // Five frames a second at most, well below what even a sanitizer build delivers below.
  encoder_->setEncodeDelay(std::chrono::milliseconds(200));
  FakeCaptureStream* stream = capture_->lastStream();
  // Frames every 10 ms or slower until the capture is told (bounded: 20 s).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int n = 0; stream->frameIntervals().empty() && std::chrono::steady_clock::now() < deadline;
       ++n) {
    deliverFrame(630, 470, 1.0 + n / 100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(stream->frameIntervals().empty());
  EXPECT_GT(stream->frameIntervals().front(), 1.0 / 60);  // slower than the target
}

// The client stops the stream while the engine waits for the window manager to apply a resize:
// the stop has the last word.
TEST_F(EngineTest, AStopDuringAResizeEndsTheStreamAndTheResizeFails) {
  const std::uint8_t streamId = startStream(1);
  const std::string id = std::to_string(streamId);
  client_->sendText(R"({"type":"window_resize","streamId":)" + id + R"(,"windowId":)" +
                    std::to_string(kWindowId) + R"(,"width":1000,"height":700})");
  client_->sendText(R"({"type":"stream_stop","streamId":)" + id + "}");
  const auto resized = readMessage<WindowResizedMessage>(*client_, "window_resized");
  ASSERT_TRUE(resized);
  EXPECT_FALSE(resized->success);
  ASSERT_TRUE(observer_.waitForCount(0));
  EXPECT_EQ(capture_->streamsMade(), 1);  // no capture came back for the stopped stream
  EXPECT_EQ(capture_->stopCount(), 1);
  EXPECT_EQ(encoderCloses(), 1);
}

TEST_F(EngineTest, ACaptureThatEndsStopsItsStreamAndTellsTheClient) {
  const std::uint8_t streamId = startStream(1);
  ASSERT_TRUE(observer_.waitForCount(1));  // running, not only starting
  capture_->lastStream()->failWith(
      CaptureError(CaptureError::Code::windowClosed, "The window was closed"));
  const auto text = [this] {
    for (int i = 0; i < 10; ++i) {
      auto message = client_->read();
      if (!message || message->find("\"stream_stopped\"") != std::string::npos) return message;
    }
    return std::optional<std::string>();
  }();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"streamId\":" + std::to_string(streamId)), std::string::npos) << *text;
  ASSERT_TRUE(observer_.waitForCount(0));
  EXPECT_EQ(encoderCloses(), 1);
}

TEST_F(EngineTest, TheClientsDisconnectStopsEveryStream) {
  startStream(1);
  startStream(2);
  client_.reset();
  ASSERT_TRUE(observer_.waitForCount(0));
  EXPECT_EQ(capture_->stopCount(), 2);
  EXPECT_TRUE(observer_.clients.waitUntil(
      [](const auto& values) { return !values.empty() && !values.back(); }));
}

// A start that fails tells the client why and leaves nothing registered or running.
TEST_F(EngineTest, FailedStartsReportTheirCauseAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenCaptureService&, FakeH264Encoder::Script&)> arrange;
    std::uint32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown window", [](auto& capture, auto&) { capture.setContent({}); }, 404,
       "Window not found"},
      {"encoder refuses",
       [](auto&, auto& encoder) {
         std::lock_guard lock(encoder.mutex);
         encoder.openFailure = "out of encoder sessions";
       },
       500, "Stream start failed: Failed to create H.264 encoder: out of encoder sessions"},
      {"capture refuses",
       [](auto& capture, auto&) {
         capture.setStartError(
             CaptureError(CaptureError::Code::failed, "Composite redirect failed"));
       },
       500, "Stream start failed: Composite redirect failed"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    setWindow(630, 470);
    {
      std::lock_guard lock(encoder_->mutex);
      encoder_->openFailure.reset();
    }
    capture_->setStartError(std::nullopt);
    entry.arrange(*capture_, *encoder_);
    startStream(0);
    const auto error = readMessage<ErrorMessage>(*client_, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, entry.code);
    EXPECT_EQ(error->message, entry.message);
    EXPECT_EQ(onMain([this] { return orchestrator_->activeStreamCount(); }), 0u);
  }
  // Only the start whose capture failed got as far as an encoder, and it ended that encoder.
  EXPECT_EQ(capture_->startCount(), 0);
  EXPECT_EQ(encoderCloses(), 1);
}

}  // namespace
}  // namespace orvalith
