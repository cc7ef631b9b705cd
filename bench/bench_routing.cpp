// Latency of the two routing paths, with the real components wired in-process:
//   audio: sound-server delivery -> Opus frame -> audio packet handed to the audio server, and on
//          through the loopback socket to a reading client;
//   input: input record written by a client / received by the input server -> main thread ->
//          injector -> event posted through XTEST.
// Needs DISPLAY (Xvfb + openbox) and PULSE_SERVER, e.g. from scripts/lib/services.sh.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "../tests/common/packet_client.h"
#include "../tests/common/tone_player.h"
#include "../tests/media/x11_test_window.h"
#include "engine/audio_packetizer.h"
#include "engine/input_routing.h"
#include "media/audio_capture.h"
#include "media/opus_encoder.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xtest_event_poster.h"
#include "support/event_loop_group.h"
#include "support/main_thread.h"
#include "transport/audio_server.h"
#include "transport/input_server.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& us) {
  state.counters[name + "_us_p50"] = percentile(us, 0.5);
  state.counters[name + "_us_p99"] = percentile(us, 0.99);
}

// Each iteration reads one audio packet at the client. The hook is the host's packetizer without
// the warm-up; times are taken from the start of the delivery that completed the frame.
void BM_AudioPath(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("PULSE_SERVER is not set");
    return;
  }
  testing::TonePlayer tone(440.0, 30);
  if (!tone.started()) {
    state.SkipWithError("paplay did not start");
    return;
  }
  EventLoopGroup group(1);
  AudioServer server(group, 0, [](const auto&) { return true; });
  if (server.start()) {
    state.SkipWithError("audio server did not start");
    return;
  }
  testing::PacketClient client(server.port());

  auto deliveredNs = std::make_unique<std::array<std::atomic<std::int64_t>, 65536>>();
  auto handedNs = std::make_unique<std::array<std::atomic<std::int64_t>, 65536>>();
  OrvalithOpusEncoder encoder;
  AudioPacketizer packetizer(std::make_shared<AudioPacketizer::Sequence>(0));
  AudioCapture capture(std::make_shared<PulseAudioSource>());
  capture.onAudioData = [&](std::span<const std::byte> bytes, int, int) {
    const std::int64_t delivered = nowNs();
    packetizer.push(bytes, encoder, [&](std::vector<std::uint8_t> packet) {
      const std::uint16_t number = testing::packetSequence(packet);
      (*deliveredNs)[number] = delivered;
      (*handedNs)[number] = nowNs();
      server.sendAudioFrame(std::move(packet));
    });
  };
  capture.startCapture();
  if (!capture.isCapturing()) {
    state.SkipWithError("audio capture did not start");
    return;
  }
  // The first packets carry the start-up of the recording stream.
  for (int i = 0; i < 20; ++i) {
    if (!client.readPacket(std::chrono::seconds(5))) {
      state.SkipWithError("no audio packets");
      capture.stopCapture();
      return;
    }
  }

  std::vector<double> toServerUs, toClientUs;
  for (auto _ : state) {
    const auto packet = client.readPacket(std::chrono::seconds(2));
    const std::int64_t read = nowNs();
    if (!packet) {
      state.SkipWithError("audio packets stopped");
      break;
    }
    const std::uint16_t number = testing::packetSequence(*packet);
    const std::int64_t delivered = (*deliveredNs)[number];
    toServerUs.push_back(static_cast<double>((*handedNs)[number] - delivered) / 1000.0);
    toClientUs.push_back(static_cast<double>(read - delivered) / 1000.0);
  }
  capture.stopCapture();
  server.stop();
  report(state, "delivery_to_server", toServerUs);
  report(state, "delivery_to_client_read", toClientUs);
}
BENCHMARK(BM_AudioPath)->Iterations(500)->Unit(benchmark::kMillisecond);

// Hands every event to the real poster, then notes when it has gone out.
class TimedPoster final : public EventPoster {
 public:
  explicit TimedPoster(std::shared_ptr<EventPoster> poster) : poster_(std::move(poster)) {}

  void moveMouse(ScreenPoint point) override {
    poster_->moveMouse(point);
    posted();
  }
  void warpCursor(ScreenPoint point) override { poster_->warpCursor(point); }
  void buttonDown(MouseButton button, ScreenPoint point) override {
    poster_->buttonDown(button, point);
    posted();
  }
  void buttonUp(MouseButton button, ScreenPoint point) override {
    poster_->buttonUp(button, point);
    posted();
  }
  void scroll(int clicks) override { poster_->scroll(clicks); }
  void postKey(const KeyEvent& event) override { poster_->postKey(event); }

  // The time of the next post after `count` posts; none after two seconds.
  std::optional<std::int64_t> waitPast(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return count_ > count; })) {
      return std::nullopt;
    }
    return postedAt_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void posted() {
    {
      std::lock_guard lock(mutex_);
      postedAt_ = nowNs();
      ++count_;
    }
    changed_.notify_all();
  }

  std::shared_ptr<EventPoster> poster_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  std::int64_t postedAt_ = 0;
};

// Each iteration writes one input record and waits until its events are posted, as the host
// routes them: from the input server's loop to the input thread, where the X work happens.
// Argument 0: pointer moves; 1: clicks (down, with focusing the window, and up, alternately).
void BM_InputPath(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  testing::TestDisplay display;
  testing::WindowSpec spec;
  spec.title = "Orvalith bench input";
  spec.wmClass = "OrvBenchInput";
  spec.pid = static_cast<std::uint32_t>(getpid());
  spec.x = 100;
  spec.y = 100;
  spec.width = 640;
  spec.height = 480;
  testing::TestWindow window(display, spec);
  if (!window.waitViewable()) {
    state.SkipWithError("window not viewable");
    return;
  }
  const auto [originX, originY] = window.rootOrigin();
  std::shared_ptr<WindowController> controller = x11::X11WindowController::create();
  std::shared_ptr<EventPoster> xtest = x11::XTestEventPoster::create();
  if (!controller || !xtest) {
    state.SkipWithError("no X11 input backend");
    return;
  }
  const auto poster = std::make_shared<TimedPoster>(xtest);
  InputRouting routing(poster, controller);
  routing.setTarget(
      1, InputTarget{window.id(),
                     Rect{static_cast<double>(originX), static_cast<double>(originY), 640, 480},
                     static_cast<std::int32_t>(getpid()), spec.title});

  std::atomic<std::int64_t> receivedAt = 0;
  EventLoopGroup group(1);
  auto server = std::make_shared<InputServer>(group, 0, [](const auto&) { return true; });
  server->onInputEvent = [&](const InputEvent& event) {
    receivedAt = nowNs();
    routing.route(event);
  };
  if (server->start()) {
    state.SkipWithError("input server did not start");
  } else {
    testing::PacketClient client(server->port());
    const bool clicks = state.range(0) == 1;
    std::vector<double> writtenUs, receivedUs;
    std::size_t index = 0;
    for (auto _ : state) {
      InputEvent event;
      event.streamId = 1;
      event.inputType = 1;
      event.eventType = clicks ? (index % 2 == 0 ? 2 : 3) : 1;
      event.x = static_cast<std::uint16_t>(clicks ? 32767 : 8000 + (index % 50) * 1000);
      event.y = static_cast<std::uint16_t>(clicks ? 32767 : 8000 + (index % 37) * 1000);
      const auto data = event.toData();
      std::vector<std::uint8_t> record(4 + data.size());
      record[0] = static_cast<std::uint8_t>(data.size());
      std::copy(data.begin(), data.end(), record.begin() + 4);
      const std::size_t seen = poster->count();
      const std::int64_t written = nowNs();
      client.write(record);
      const auto postedAt = poster->waitPast(seen);
      if (!postedAt) {
        state.SkipWithError("input event not posted");
        break;
      }
      writtenUs.push_back(static_cast<double>(*postedAt - written) / 1000.0);
      receivedUs.push_back(static_cast<double>(*postedAt - receivedAt) / 1000.0);
      ++index;
    }
    report(state, "written_to_posted", writtenUs);
    report(state, "received_to_posted", receivedUs);
    state.SetLabel(clicks ? "click (focus, warp, button)" : "pointer move");
    server->stop();
  }
}
BENCHMARK(BM_InputPath)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvalith

BENCHMARK_MAIN();
