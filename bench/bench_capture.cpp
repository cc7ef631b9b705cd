// Window capture on the X server in $DISPLAY (Xvfb): latency from a drawing request to onFrame,
// cost of one captured 1920x1080 frame, and a plain memcpy of the same 8 MB as the floor.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/media/x11_test_window.h"
#include "media/window_capture.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x11/x11_window_capturer.h"

// Window specs name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvalith {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Clock = std::chrono::steady_clock;

// An override-redirect window covering the screen, so that its client area is exactly 1920x1080
// at the origin whatever the window manager does.
struct BenchWindow {
  testing::TestDisplay display;
  testing::TestWindow window{
      display,
      {.width = kWidth, .height = kHeight, .overrideRedirect = true, .background = 0x202020}};
  BenchWindow() {
    window.waitViewable();
    display.warpPointer(kWidth - 1, kHeight - 1);
  }
  DesktopWindow record() const {
    DesktopWindow w;
    w.windowId = window.id();
    w.frame = {0, 0, kWidth, kHeight};
    w.isOnScreen = true;
    return w;
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Draw a 200x200 square of a new colour in the middle, then wait for the frame that shows it.
// Draws are spaced by one frame interval (72 fps) so that the cap never delays a frame.
void BM_DrawToFrame(benchmark::State& state) {
  BenchWindow bench;
  auto service = X11ScreenCaptureService::create();
  WindowCapture capture(service, bench.record(), 1);
  std::mutex mutex;
  std::condition_variable arrived;
  std::uint32_t wanted = 0;
  Clock::time_point arrival;
  double readStart = 0;  // presentation time: when the capture thread began the read
  bool seen = false;
  capture.onFrame = [&](const std::shared_ptr<PixelBuffer>& frame, std::uint32_t, std::uint32_t,
                        double presentationTime) {
    const auto pixel =
        reinterpret_cast<const std::uint32_t*>(frame->row(kHeight / 2))[kWidth / 2] & 0xFFFFFF;
    std::lock_guard lock(mutex);
    if (pixel == wanted && !seen) {
      arrival = Clock::now();
      readStart = presentationTime;
      seen = true;
      arrived.notify_all();
    }
  };
  capture.startCapture(72);

  xcb_connection_t* c = bench.display.get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, bench.window.id(), 0, nullptr);
  std::vector<double> latencies;
  std::vector<double> toRead;  // drawing request -> the capture thread starts reading
  std::uint32_t colour = 1;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(13'900));
    colour = (colour * 2654435761u) & 0xFFFFFF;
    {
      std::lock_guard lock(mutex);
      wanted = colour;
      seen = false;
    }
    const Clock::time_point start = Clock::now();
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t square{kWidth / 2 - 100, kHeight / 2 - 100, 200, 200};
    xcb_poly_fill_rectangle(c, bench.window.id(), gc, 1, &square);
    xcb_flush(c);
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(2), [&] { return seen; })) {
      state.SkipWithError("no frame within 2 s");
      break;
    }
    const double seconds = std::chrono::duration<double>(arrival - start).count();
    latencies.push_back(seconds * 1000);
    toRead.push_back((readStart - std::chrono::duration<double>(start.time_since_epoch()).count()) *
                     1000);
    state.SetIterationTime(seconds);
  }
  capture.stopCapture();
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["to_read_median_ms"] = percentile(toRead, 0.5);
}
BENCHMARK(BM_DrawToFrame)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// One read after the window changed (the change itself is drawn with the timer paused): the
// whole window (range 0) or a 200x200 square (range 1). SHM GetImage of the changed area of the
// window's pixmap, copy into a pooled frame, cursor check. Process CPU leaves out the server.
void BM_CaptureFrame(benchmark::State& state) {
  const bool whole = state.range(0) == 0;
  BenchWindow bench;
  CaptureOptions options;
  options.width = kWidth;
  options.height = kHeight;
  X11WindowCapturer capturer({}, bench.window.id(), options);
  capturer.processEvents();
  xcb_connection_t* c = bench.display.get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, bench.window.id(), 0, nullptr);
  std::uint32_t colour = 1;
  for (auto _ : state) {
    state.PauseTiming();
    colour = (colour * 2654435761u) & 0xFFFFFF;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t area =
        whole ? xcb_rectangle_t{0, 0, kWidth, kHeight}
              : xcb_rectangle_t{kWidth / 2 - 100, kHeight / 2 - 100, 200, 200};
    xcb_poly_fill_rectangle(c, bench.window.id(), gc, 1, &area);
    bench.display.sync();
    state.ResumeTiming();
    std::shared_ptr<PixelBuffer> frame = capturer.read(0);
    if (!frame) {
      state.SkipWithError("window not readable");
      break;
    }
    benchmark::DoNotOptimize(frame->data());
  }
}
BENCHMARK(BM_CaptureFrame)
    ->ArgName("square")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Memcpy8MB(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<std::uint8_t> from(size, 1), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvalith

BENCHMARK_MAIN();
