// The host's video path as the engine wires it, in one process on the X server in $DISPLAY:
// WindowCapture (X11ScreenCaptureService) -> VideoEncoder (X264Encoder) -> buildVideoPacket ->
// VideoServer::sendVideoFrame, with a client on loopback reading everything. A 1920x1080 window
// scrolls a page of text-like marks 72 times a second, so every frame changes everywhere.
// With --wayland the capture is WlrScreenCaptureService on the sway of $WAYLAND_DISPLAY and
// $SWAYSOCK, and the window is the GTK test fixture scrolling stripes on every frame the
// compositor gives it (60 Hz on a headless output). --own-output first moves that window to a
// headless output of its own size, the other way to capture a window on sway.
//
// Reported: latency from the capture (the presentation time: on X11 the steady clock when the
// capture thread began reading the frame, on sway when the compositor composed it) to the packet
// being handed to sendVideoFrame, median and 99th percentile; delivered fps; CPU of this process,
// of each of its threads (by name) and of the display server (X server or sway) over the measured
// seconds.
//
// bench_pipeline [--seconds N] [--width W] [--height H] [--fps F] [--wayland [--own-output]]
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/media/x11_test_window.h"
#include "../tests/wayland/fixture_window.h"
#include "media/video_encoder.h"
#include "media/window_capture.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"
#include "platform/wlroots/wlr_screen_capture_service.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x264/x264_encoder.h"
#include "scrolling_page.h"
#include "support/event_loop_group.h"
#include "transport/packet_formats.h"
#include "transport/video_server.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

double nowSeconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds (user + system) in a /proc .../stat line; -1 when it cannot be read.
double statCpuSeconds(const std::string& line) {
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process's threads, summed by thread name (threads the x264 encoder starts
// carry the name of the thread that set it up).
std::map<std::string, double> threadCpuSeconds() {
  std::map<std::string, double> seconds;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    const double cpu = statCpuSeconds(line);
    if (open == std::string::npos || close == std::string::npos || cpu < 0) continue;
    seconds[line.substr(open + 1, close - open - 1)] += cpu;
  }
  return seconds;
}

double processCpuSeconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  return std::getline(stat, line) ? statCpuSeconds(line) : -1;
}

// The X server serving $DISPLAY (from its lock file), 0 if unknown.
long xServerPid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return 0;
  const std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
  std::ifstream lock("/tmp/.X" + number + "-lock");
  long pid = 0;
  return lock >> pid ? pid : 0;
}

// The sway serving $SWAYSOCK (sway-ipc.UID.PID.sock), 0 if unknown.
long swayPid() {
  const std::string socket = wlr::SwayIpc::socketPath();
  const auto end = socket.rfind(".sock");
  const auto start = end == std::string::npos ? end : socket.rfind('.', end - 1);
  return start == std::string::npos ? 0
                                    : std::atol(socket.substr(start + 1, end - start - 1).c_str());
}

// The window the bench captures, redrawn every frame, and the display server that shows it.
struct BenchWindow {
  std::shared_ptr<ScreenCaptureService> service;
  std::uint32_t id = 0;
  std::function<void(int frame)> draw;  // called at the bench's frame rate
  long serverPid = 0;
  const char* serverName = "";
};

// The test fixture animating on a sway desktop, ended with the bench.
class AnimatedWaylandWindow {
 public:
  AnimatedWaylandWindow(int width, int height) : fixture_(kTitle, width, height, {"--animate"}) {}

  // Its sway container once it is mapped (bounded wait).
  std::uint32_t waitForId() {
    if (!fixture_.waitForLine("ready")) {
      throw std::runtime_error("the animated fixture window did not appear");
    }
    std::string error;
    const auto ipc = wlr::SwayIpc::connect(wlr::SwayIpc::socketPath(), error);
    if (!ipc) throw std::runtime_error(error);
    for (const auto& window : wlr::swayWindows(ipc->request(wlr::SwayIpc::MessageType::getTree))) {
      if (window.title == kTitle) return window.id;
    }
    throw std::runtime_error("sway does not list the animated fixture window");
  }

  // Gives the window a headless output of exactly its size, far right of the others, instead of
  // a place on the shared one.
  static void moveToOwnOutput(std::uint32_t id, int width, int height) {
    std::string error;
    const auto ipc = wlr::SwayIpc::connect(wlr::SwayIpc::socketPath(), error);
    if (!ipc) throw std::runtime_error(error);
    const auto names = [&] {
      std::vector<std::string> list;
      for (const auto& output : ipc->request(wlr::SwayIpc::MessageType::getOutputs)) {
        list.push_back(output.value("name", ""));
      }
      return list;
    };
    const std::vector<std::string> before = names();
    const auto run = [&](const std::string& command) {
      if (const auto failure = ipc->runCommand(command)) {
        throw std::runtime_error(command + ": " + *failure);
      }
    };
    run("create_output");
    std::string created;
    for (const std::string& name : names()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) created = name;
    }
    if (created.empty()) throw std::runtime_error("sway made no new output");
    run("output " + created + " resolution " + std::to_string(width) + "x" +
        std::to_string(height) + " position 8000 0");
    run("[con_id=" + std::to_string(id) + "] move container to output " + created);
    run("[con_id=" + std::to_string(id) + "] move absolute position 8000 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

 private:
  static constexpr const char* kTitle = "Orvalith bench";
  testing::FixtureWindow fixture_;
};

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

int run(int seconds, int width, int height, int fps, bool wayland, bool ownOutput) {
  BenchWindow window;
  std::optional<testing::TestDisplay> display;
  std::optional<testing::TestWindow> x11Window;
  std::optional<bench::ScrollingPage> page;
  std::optional<AnimatedWaylandWindow> waylandWindow;
  if (wayland) {
    setenv("ORVALITH_WAYLAND_FIXTURE", ORVALITH_WAYLAND_FIXTURE, 0);
    waylandWindow.emplace(width, height);
    window.service = std::make_shared<wlr::WlrScreenCaptureService>();
    window.id = waylandWindow->waitForId();
    if (ownOutput) AnimatedWaylandWindow::moveToOwnOutput(window.id, width, height);
    window.draw = [](int) {};
    window.serverPid = swayPid();
    window.serverName = "sway";
  } else {
    display.emplace();
    x11Window.emplace(
        *display,
        testing::WindowSpec{
            .width = width, .height = height, .overrideRedirect = true, .background = 0xF4F4F0});
    if (!x11Window->waitViewable()) throw std::runtime_error("bench window not viewable");
    display->warpPointer(width + 10, height + 10);
    page.emplace(*display, x11Window->id(), width, height);
    window.service = X11ScreenCaptureService::create();
    window.id = x11Window->id();
    window.draw = [&](int frame) { page->draw(frame); };
    window.serverPid = xServerPid();
    window.serverName = "X server";
  }

  // The reading client, connected before any packet exists.
  EventLoopGroup group(1);
  auto server = std::make_shared<VideoServer>(group, 0, [](const auto&) { return true; });
  std::atomic<bool> connected = false;
  server->onClientConnected = [&] { connected = true; };
  if (const auto error = server->start()) throw std::runtime_error(error.message());
  std::atomic<std::uint64_t> bytesRead = 0;
  boost::asio::io_context clientContext;
  boost::asio::ip::tcp::socket socket(clientContext);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
  // When each frame's packet went to the server (by its timestamp), and how long it then took
  // to reach the reading client through the server's network thread and loopback.
  struct SocketTimes {
    std::mutex mutex;
    std::map<std::uint32_t, double> handed;
    std::vector<double> toClient;  // ms, while measuring
    bool measuring = false;
  } socketTimes;
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(1 << 20), pending;
    boost::system::error_code error;
    const auto u32 = [](const std::uint8_t* p) {
      return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
             std::uint32_t{p[3]} << 24;  // the wire's little-endian
    };
    for (;;) {
      const std::size_t n = socket.read_some(boost::asio::buffer(buffer), error);
      if (error) break;
      bytesRead += n;
      const double now = nowSeconds();
      pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
      // Length prefix, packet header, then the video header with the 90 kHz timestamp.
      std::size_t at = 0;
      while (pending.size() - at >= 16 && pending.size() - at >= 4 + u32(&pending[at])) {
        const std::uint32_t timestamp = u32(&pending[at + 12]);
        std::lock_guard lock(socketTimes.mutex);
        if (const auto found = socketTimes.handed.find(timestamp);
            found != socketTimes.handed.end()) {
          if (socketTimes.measuring) socketTimes.toClient.push_back((now - found->second) * 1000);
          socketTimes.handed.erase(socketTimes.handed.begin(), std::next(found));
        }
        at += 4 + u32(&pending[at]);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    }
  });
  if (!testing::waitUntil([&] { return connected.load(); })) {
    throw std::runtime_error("client not accepted");
  }

  // What the capture thread measured of a frame, by its 90 kHz timestamp.
  struct CaptureTimes {
    double presentationTime = 0;
    double readMs = 0;      // presentation time -> the frame in hand
    double convertMs = -1;  // the encode() call: conversion and hand-over; -1 until it returned
  };
  std::mutex mutex;
  std::map<std::uint32_t, CaptureTimes> captured;
  std::vector<double> latencies;  // ms, capture -> sendVideoFrame
  std::vector<double> readTimes, convertTimes, waitTimes, x264Times;  // ms, per stage
  std::vector<double> keyX264Times;                                   // ms, key frames only
  std::atomic<bool> measuring = false;
  std::atomic<std::uint64_t> capturedFrames = 0, sentFrames = 0, sentBytes = 0;

  const int encoderWidth = (width + 15) / 16 * 16;
  const int encoderHeight = (height + 15) / 16 * 16;
  auto encoder = std::make_shared<VideoEncoder>(1, [] { return std::make_unique<X264Encoder>(); });
  encoder->setup(encoderWidth, encoderHeight, fps, 20000);
  std::uint16_t sequence = 0;
  encoder->setOnEncodedFrame([&](const EncodedVideoFrame& frame) {
    auto packet = buildVideoPacket(1, sequence++, frame.timestamp, frame.isKeyFrame, frame.data);
    const std::size_t size = packet.size();
    const double handed = nowSeconds();
    {
      std::lock_guard lock(socketTimes.mutex);
      socketTimes.handed[frame.timestamp] = handed;
      socketTimes.measuring = measuring;
    }
    server->sendVideoFrame(std::move(packet));
    std::lock_guard lock(mutex);
    const auto found = captured.find(frame.timestamp);
    if (found == captured.end()) return;
    if (measuring) {
      const CaptureTimes& times = found->second;
      const auto ms = [](auto duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
      };
      latencies.push_back((handed - times.presentationTime) * 1000);
      readTimes.push_back(times.readMs);
      x264Times.push_back(ms(frame.encodeTime));
      if (frame.isKeyFrame) keyX264Times.push_back(ms(frame.encodeTime));
      // Delivered before its encode() call returned: no split of that frame's hand-over.
      if (times.convertMs >= 0) {
        convertTimes.push_back(times.convertMs);
        waitTimes.push_back(
            std::max(0.0, ms(frame.latency) - times.convertMs - ms(frame.encodeTime)));
      }
      ++sentFrames;
      sentBytes += size;
    }
    captured.erase(captured.begin(), std::next(found));
  });

  DesktopWindow record;
  record.windowId = window.id;
  record.frame = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  record.isOnScreen = true;
  WindowCapture capture(window.service, record, 1);
  capture.onFrame = [&](const std::shared_ptr<PixelBuffer>& frame, std::uint32_t, std::uint32_t,
                        double presentationTime) {
    const double inHand = nowSeconds();
    const std::uint32_t timestamp = VideoEncoder::timestampFor(presentationTime);
    {
      std::lock_guard lock(mutex);
      captured[timestamp] = {presentationTime, (inHand - presentationTime) * 1000};
    }
    if (measuring) ++capturedFrames;
    encoder->encode(*frame, presentationTime, false);
    std::lock_guard lock(mutex);
    // The frame may be delivered already (and forgotten): it then goes unmeasured.
    if (const auto found = captured.find(timestamp); found != captured.end()) {
      found->second.convertMs = (nowSeconds() - inHand) * 1000;
    }
  };
  capture.startCapture(fps);

  // Redraws on the frame clock; 2 s of warm-up, then the measured seconds.
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
  const int warmupFrames = 2 * fps;
  const int totalFrames = warmupFrames + seconds * fps;
  double cpuStart = 0, xCpuStart = 0, wallStart = 0;
  std::map<std::string, double> threadsStart;
  const auto start = Clock::now();
  for (int i = 0; i < totalFrames; ++i) {
    std::this_thread::sleep_until(start + i * interval);
    if (i == warmupFrames) {
      cpuStart = processCpuSeconds();
      threadsStart = threadCpuSeconds();
      xCpuStart = processCpuSeconds(window.serverPid);
      wallStart = nowSeconds();
      measuring = true;
    }
    window.draw(i);
  }
  std::this_thread::sleep_until(start + totalFrames * interval);
  measuring = false;
  const double wall = nowSeconds() - wallStart;
  const double cpu = processCpuSeconds() - cpuStart;
  std::map<std::string, double> threads = threadCpuSeconds();
  for (auto& [name, seconds] : threads) seconds -= threadsStart[name];
  const double xCpu = processCpuSeconds(window.serverPid) - xCpuStart;
  const double load = loadAverage();

  capture.stopCapture();
  encoder->teardown();
  const std::uint64_t dropped = encoder->droppedFrames();
  server->stop();
  reader.join();
  group.shutdownGracefully();

  std::lock_guard lock(mutex);
  std::printf(
      "%s window %dx%d redrawn at %s for %.1f s, captured at up to %d fps (encoder "
      "%dx%d, x264 %s, 20 Mbit/s)\n",
      wayland ? (ownOutput ? "sway (own output)" : "sway") : "X11", width, height,
      wayland ? "the compositor's frame rate" : (std::to_string(fps) + " fps").c_str(), wall, fps,
      encoderWidth, encoderHeight, X264Encoder::kDefaultPreset);
  std::printf("frames: drawn %s, captured %llu, handed to the socket %llu, encoder drops %llu\n",
              wayland ? "by the window" : std::to_string(seconds * fps).c_str(),
              static_cast<unsigned long long>(capturedFrames.load()),
              static_cast<unsigned long long>(sentFrames.load()),
              static_cast<unsigned long long>(dropped));
  std::printf("delivered: %.1f fps, %.2f Mbit/s; client read %.1f MB\n",
              static_cast<double>(sentFrames) / wall,
              static_cast<double>(sentBytes) * 8 / wall / 1e6,
              static_cast<double>(bytesRead) / 1e6);
  std::printf("capture -> sendVideoFrame: median %.2f ms, p99 %.2f ms, max %.2f ms (n=%zu)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
              latencies.size());
  const auto stage = [](const char* name, const std::vector<double>& values) {
    std::printf("  %-44s median %6.2f ms, p99 %6.2f ms\n", name, percentile(values, 0.5),
                percentile(values, 0.99));
  };
  stage("capture read (damage to frame in hand)", readTimes);
  stage("conversion to I420 and hand-over", convertTimes);
  stage("waiting for the encoder", waitTimes);
  stage("x264", x264Times);
  stage(("x264, key frames only (" + std::to_string(keyX264Times.size()) + ")").c_str(),
        keyX264Times);
  {
    std::lock_guard socketLock(socketTimes.mutex);
    stage("then sendVideoFrame -> read by the client", socketTimes.toClient);
  }
  std::printf("CPU: this process %.0f%% of one core; %s %s; load average %.2f\n", cpu / wall * 100,
              window.serverName,
              xCpu >= 0 ? (std::to_string(static_cast<int>(xCpu / wall * 100 + 0.5)) + "%").c_str()
                        : "unknown",
              load);
  std::printf("threads, %% of one core:");
  for (const auto& [name, seconds] : threads) {
    if (seconds / wall >= 0.005) std::printf(" %s %.0f%%", name.c_str(), seconds / wall * 100);
  }
  std::printf("\n");
  return latencies.empty() ? 1 : 0;
}

}  // namespace
}  // namespace orvalith

int main(int argc, char** argv) {
  int seconds = 20, width = 1920, height = 1080, fps = 72;
  bool wayland = false, ownOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const bool hasValue = i + 1 < argc;
    if (name == "--wayland") {
      wayland = true;
    } else if (name == "--own-output") {
      ownOutput = true;
    } else if (name == "--seconds" && hasValue) {
      seconds = std::atoi(argv[++i]);
    } else if (name == "--width" && hasValue) {
      width = std::atoi(argv[++i]);
    } else if (name == "--height" && hasValue) {
      height = std::atoi(argv[++i]);
    } else if (name == "--fps" && hasValue) {
      fps = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: bench_pipeline [--seconds N] [--width W] [--height H] [--fps F] "
                   "[--wayland [--own-output]]\n");
      return 2;
    }
  }
  try {
    return orvalith::run(seconds, width, height, fps, wayland, ownOutput);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_pipeline: %s\n", error.what());
    return 1;
  }
}
