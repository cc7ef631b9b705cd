// The host's video path as the engine wires it, in one process on the X server in $DISPLAY:
// WindowCapture (X11ScreenCaptureService) -> VideoEncoder (X264Encoder) -> buildVideoPacket ->
// VideoServer::sendVideoFrame, with a client on loopback reading everything. A 1920x1080 window
// scrolls a page of text-like marks 72 times a second, so every frame changes everywhere.
//
// Reported: latency from the capture (the presentation time: steady clock when the capture
// thread began reading the frame) to the packet being handed to sendVideoFrame, median and 99th
// percentile; delivered fps; CPU of this process, of each of its threads (by name) and of the X
// server over the measured seconds.
//
// bench_pipeline [--seconds N] [--width W] [--height H] [--fps F]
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
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/media/x11_test_window.h"
#include "media/video_encoder.h"
#include "media/window_capture.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x264/x264_encoder.h"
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

// CPU seconds of the X server serving $DISPLAY (its pid from the lock file), -1 if unknown.
double xServerCpuSeconds() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return -1;
  const std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
  std::ifstream lock("/tmp/.X" + number + "-lock");
  long pid = 0;
  if (!(lock >> pid)) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  return statCpuSeconds(line);
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A page taller than the window, text-like marks on a light background, kept on the server; each
// redraw copies it at the next scroll offset.
class ScrollingPage {
 public:
  ScrollingPage(testing::TestDisplay& display, xcb_window_t window, int width, int height)
      : c_(display.get()), window_(window), width_(width), height_(height) {
    pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, display.screen()->root_depth, pixmap_, window_,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(pageHeight()));
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, pixmap_, 0, nullptr);
    std::mt19937 random(7);
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * kBand);
    for (int top = 0; top < pageHeight(); top += kBand) {
      const int bandRows = std::min(kBand, pageHeight() - top);
      for (int y = 0; y < bandRows; ++y) {
        const int line = (top + y) % 18;
        for (int x = 0; x < width; ++x) {
          std::uint32_t pixel = 0xF4F4F0;
          // Glyph cells of 7x11 in lines of 18 px, some left blank as word gaps.
          if (line >= 3 && line < 14 && (x / 7) % 11 != 0 &&
              ((x / 7) * 2654435761u ^ static_cast<unsigned>((top + y) / 18) * 40503u) % 5 != 0) {
            const auto shade = static_cast<std::uint32_t>(random() % 160);
            pixel = shade * 0x010101;
          }
          rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)] = pixel;
        }
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc_, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(bandRows), 0, static_cast<std::int16_t>(top), 0,
                    display.screen()->root_depth, static_cast<std::uint32_t>(bandRows * width * 4),
                    reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
    display.sync();
  }

  void draw(int frame) {
    const int offset = (frame * 3) % kScroll;
    xcb_copy_area(c_, pixmap_, window_, gc_, 0, static_cast<std::int16_t>(offset), 0, 0,
                  static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
    xcb_flush(c_);
  }

 private:
  static constexpr int kBand = 32;
  static constexpr int kScroll = 18 * 20;
  int pageHeight() const { return height_ + kScroll; }

  xcb_connection_t* c_;
  xcb_window_t window_;
  int width_, height_;
  xcb_pixmap_t pixmap_ = 0;
  xcb_gcontext_t gc_ = 0;
};

int run(int seconds, int width, int height, int fps) {
  testing::TestDisplay display;
  testing::TestWindow window(
      display,
      {.width = width, .height = height, .overrideRedirect = true, .background = 0xF4F4F0});
  if (!window.waitViewable()) throw std::runtime_error("bench window not viewable");
  display.warpPointer(width + 10, height + 10);
  ScrollingPage page(display, window.id(), width, height);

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
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(1 << 20);
    boost::system::error_code error;
    for (;;) {
      const std::size_t n = socket.read_some(boost::asio::buffer(buffer), error);
      if (error) break;
      bytesRead += n;
    }
  });
  if (!testing::waitUntil([&] { return connected.load(); })) {
    throw std::runtime_error("client not accepted");
  }

  std::mutex mutex;
  std::map<std::uint32_t, double> captured;  // 90 kHz timestamp -> presentation time
  std::vector<double> latencies;             // ms, capture -> sendVideoFrame
  std::vector<double> encodeLatencies;       // ms, as the encoder measured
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
    server->sendVideoFrame(std::move(packet));
    std::lock_guard lock(mutex);
    const auto found = captured.find(frame.timestamp);
    if (found == captured.end()) return;
    if (measuring) {
      latencies.push_back((handed - found->second) * 1000);
      encodeLatencies.push_back(std::chrono::duration<double, std::milli>(frame.latency).count());
      ++sentFrames;
      sentBytes += size;
    }
    captured.erase(captured.begin(), std::next(found));
  });

  DesktopWindow record;
  record.windowID = window.id();
  record.frame = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  record.isOnScreen = true;
  WindowCapture capture(X11ScreenCaptureService::create(), record, 1);
  capture.onFrame = [&](const std::shared_ptr<PixelBuffer>& frame, std::uint32_t, std::uint32_t,
                        double presentationTime) {
    {
      std::lock_guard lock(mutex);
      captured[VideoEncoder::timestampFor(presentationTime)] = presentationTime;
    }
    if (measuring) ++capturedFrames;
    encoder->encode(*frame, presentationTime, false);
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
      xCpuStart = xServerCpuSeconds();
      wallStart = nowSeconds();
      measuring = true;
    }
    page.draw(i);
  }
  std::this_thread::sleep_until(start + totalFrames * interval);
  measuring = false;
  const double wall = nowSeconds() - wallStart;
  const double cpu = processCpuSeconds() - cpuStart;
  std::map<std::string, double> threads = threadCpuSeconds();
  for (auto& [name, seconds] : threads) seconds -= threadsStart[name];
  const double xCpu = xServerCpuSeconds() - xCpuStart;
  const double load = loadAverage();

  capture.stopCapture();
  encoder->teardown();
  const std::uint64_t dropped = encoder->droppedFrames();
  server->stop();
  reader.join();
  group.shutdownGracefully();

  std::lock_guard lock(mutex);
  std::printf("window %dx%d redrawn at %d fps for %.1f s (encoder %dx%d, x264 %s, 20 Mbit/s)\n",
              width, height, fps, wall, encoderWidth, encoderHeight, X264Encoder::kDefaultPreset);
  std::printf("frames: drawn %d, captured %llu, handed to the socket %llu, encoder drops %llu\n",
              seconds * fps, static_cast<unsigned long long>(capturedFrames.load()),
              static_cast<unsigned long long>(sentFrames.load()),
              static_cast<unsigned long long>(dropped));
  std::printf("delivered: %.1f fps, %.2f Mbit/s; client read %.1f MB\n",
              static_cast<double>(sentFrames) / wall,
              static_cast<double>(sentBytes) * 8 / wall / 1e6,
              static_cast<double>(bytesRead) / 1e6);
  std::printf("capture -> sendVideoFrame: median %.2f ms, p99 %.2f ms, max %.2f ms (n=%zu)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
              latencies.size());
  std::printf(
      "  of which encode() -> delivered (encoder's own measure): median %.2f ms, p99 %.2f ms\n",
      percentile(encodeLatencies, 0.5), percentile(encodeLatencies, 0.99));
  std::printf("CPU: this process %.0f%% of one core; X server %s; load average %.2f\n",
              cpu / wall * 100,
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
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--seconds")
      seconds = value;
    else if (name == "--width")
      width = value;
    else if (name == "--height")
      height = value;
    else if (name == "--fps")
      fps = value;
    else {
      std::fprintf(stderr,
                   "usage: bench_pipeline [--seconds N] [--width W] [--height H] [--fps F]\n");
      return 2;
    }
  }
  try {
    return orvalith::run(seconds, width, height, fps);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_pipeline: %s\n", error.what());
    return 1;
  }
}
