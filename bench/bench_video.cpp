// Sharpening pass, BGRA to I420 and H.264 encoding at the sizes the host streams.
//
//   bench_video [benchmark flags]             run the benchmarks
//   bench_video --write-frames FILE W H N     write the N-frame test sequence as raw BGRA (for the
//                                             ffmpeg reference in bench/README.md)
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/bgra_to_i420.h"
#include "media/cas_processor.h"
#include "media/video_encoder.h"
#include "platform/x264/x264_encoder.h"

namespace orvalith {
namespace {

// Benchmarks the video stages on a synthetic desktop-like sequence: the sharpening pass, two BGRA
// to I420 converters, raw x264 encoding per preset, and the whole VideoEncoder paced at 72 fps.
// Every benchmark takes its input from pattern(), which draws frame n of a loop of kSequenceFrames
// frames, and cycles through them with a counter modulo the loop length, so successive frames
// differ. Conversion writes into an I420Picture reused across iterations, and the encode
// benchmarks convert each frame first. main either writes the same sequence to a raw file or hands
// its arguments to the benchmark library.
constexpr int kSequenceFrames = 12;

// A desktop-like moving picture: gradients, scrolling "text" stripes and a moving block.
std::shared_ptr<PixelBuffer> pattern(int width, int height, int n) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = frame->row(y);
    // The stripes scroll down 6 rows per frame.
    const int sy = y + 6 * n;
    // Rows fall into 14-row bands; every third band is blank and the others mark their first 10
    // rows. For example sy 30 is in band 2, which is blank, while sy 15 is row 1 of band 1 and is
    // marked.
    const bool textRow = (sy / 14) % 3 != 2 && sy % 14 < 10;
    for (int x = 0; x < width; ++x, p += 4) {
      std::uint8_t b = static_cast<std::uint8_t>(200 + 40 * x / width);
      std::uint8_t g = static_cast<std::uint8_t>(210 + 30 * y / height);
      std::uint8_t r = static_cast<std::uint8_t>(220);
      // Marks only appear in the first 560 of every 640 columns.
      if (textRow && x % 640 < 560 && ((x * 7 + sy * 3) / 5 + (x / 9)) % 4 == 0) b = g = r = 30;
      // The 400 by 300 block starts a third of the way in and moves 16 pixels right per frame; at
      // width 1920 and n 2 its left edge is x 672. Its blue and green values wrap through the
      // 8-bit casts.
      const int bx = x - 16 * n - width / 3, by = y - height / 3;
      if (bx >= 0 && bx < 400 && by >= 0 && by < 300) {
        b = static_cast<std::uint8_t>(bx + n * 5);
        g = static_cast<std::uint8_t>(by * 2);
        r = static_cast<std::uint8_t>(128 + 100 * std::sin((bx + by + n * 8) / 30.0));
      }
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0xff;
    }
  }
  return frame;
}

std::vector<std::shared_ptr<PixelBuffer>> sequence(int width, int height) {
  std::vector<std::shared_ptr<PixelBuffer>> frames;
  for (int n = 0; n < kSequenceFrames; ++n) frames.push_back(pattern(width, height, n));
  return frames;
}

void BM_CAS(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  CASProcessor processor(0.5f, static_cast<unsigned>(state.range(2)));
  const auto input = pattern(width, height, 0);
  for (auto _ : state) benchmark::DoNotOptimize(processor.process(input));
  // A per-iteration value of width times height in megapixels, shown as a rate, becomes megapixels
  // per second; 1920 by 1080 is 2.0736 per frame.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CAS)
    ->ArgNames({"w", "h", "threads"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Ours: BT.709 (the stream's colour), what the encoder runs.
void BM_BgraToI420_Bt709(benchmark::State& state) {
  const auto frames = sequence(1920, 1080);
  I420Picture out(1920, 1080);
  std::size_t n = 0;
  for (auto _ : state) {
    convertBgraToI420(*frames[n++ % frames.size()], out.planes(), H264ColorRange::limited);
    benchmark::DoNotOptimize(out.planes().y);
  }
}
BENCHMARK(BM_BgraToI420_Bt709)->Unit(benchmark::kMillisecond);

// libyuv's ARGBToI420 (BT.601 only, hence not used by the encoder) as the yardstick.
void BM_BgraToI420_LibyuvBt601(benchmark::State& state) {
  const auto frames = sequence(1920, 1080);
  I420Picture out(1920, 1080);
  const I420Planes& planes = out.planes();
  std::size_t n = 0;
  for (auto _ : state) {
    const PixelBuffer& f = *frames[n++ % frames.size()];
    libyuv::ARGBToI420(f.data(), static_cast<int>(f.stride()), planes.y, planes.strideY, planes.u,
                       planes.strideU, planes.v, planes.strideV, 1920, 1080);
    benchmark::DoNotOptimize(planes.y);
  }
}
BENCHMARK(BM_BgraToI420_LibyuvBt601)->Unit(benchmark::kMillisecond);

// Indexed by the preset argument: the raw encode benchmark uses all four, the paced one the first
// three.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster"};

// At 72 fps a key-frame interval of 144 frames matches the 2 s interval.
H264EncoderSettings settings1080p72() {
  H264EncoderSettings s;
  s.width = 1920;
  s.height = 1080;
  s.fps = 72;
  s.bitrate = 20'000'000;
  s.vbvMaxRate = 40'000'000;
  s.vbvBufferSize = 40'000'000;
  s.keyFrameInterval = 2.0;
  s.keyFrameIntervalFrames = 144;
  return s;
}

// Encoding as fast as it goes (conversion included), one frame per iteration.
void BM_X264Encode1080p(benchmark::State& state) {
  const char* preset = kPresets[state.range(0)];
  state.SetLabel(preset);
  const auto frames = sequence(1920, 1080);
  X264Encoder encoder(preset);
  try {
    encoder.open(settings1080p72());
  } catch (const H264EncoderError& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::int64_t index = 0;
  std::size_t bytes = 0;
  I420Picture input(1920, 1080);
  for (auto _ : state) {
    convertBgraToI420(*frames[static_cast<std::size_t>(index) % frames.size()], input.planes(),
                      H264ColorRange::limited);
    // An empty result adds nothing to the byte count.
    const auto picture = encoder.encode(input, index, false);
    ++index;
    if (picture) bytes += picture->payload.size();
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  // Average bytes per frame scaled to 72 frames per second: 40000 bytes per frame gives 40000 × 8
  // × 72 / 1e6 = 23.04 Mbit/s. The max with 1 keeps zero iterations from dividing by zero.
  state.counters["Mbit/s@72"] = static_cast<double>(bytes) * 8 * 72 /
                                static_cast<double>(std::max<std::int64_t>(index, 1)) / 1e6;
}
BENCHMARK(BM_X264Encode1080p)
    ->ArgName("preset")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The whole VideoEncoder fed at 72 frames per second for 10 s: latency from `encode` to the
// delivered Annex B frame, delivered frame rate and frames dropped by the queue.
void BM_VideoEncoderPaced1080p72(benchmark::State& state) {
  const char* preset = kPresets[state.range(0)];
  state.SetLabel(preset);
  const auto frames = sequence(1920, 1080);
  // 720 frames at 72 fps is 10 s of input.
  constexpr int kFrames = 720;
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<double> latencies;
    latencies.reserve(kFrames);
    VideoEncoder encoder(1, [preset] { return std::make_unique<X264Encoder>(preset); });
    // The mutex guards the latency list against the encoder's callback.
    encoder.setOnEncodedFrame([&](const EncodedVideoFrame& frame) {
      std::lock_guard lock(mutex);
      latencies.push_back(std::chrono::duration<double, std::milli>(frame.latency).count());
    });
    encoder.setup(1920, 1080, 72, 20000);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1.0 / 72);
    for (int n = 0; n < kFrames; ++n) {
      // Deadlines come from the start time, not the previous wake-up, so oversleeping never
      // accumulates: frame 72 is due exactly 1 s after the start.
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * n));
      encoder.encode(*frames[static_cast<std::size_t>(n) % frames.size()], n / 72.0, false);
    }
    encoder.teardown();
    // The elapsed time is taken after teardown, so it includes it.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    std::sort(latencies.begin(), latencies.end());
    // The index q times the count is clamped to the last entry; with 720 latencies, 0.5 picks
    // entry 360 and 0.99 picks entry 712.
    const auto at = [&](double q) {
      return latencies.empty()
                 ? 0.0
                 : latencies[std::min(latencies.size() - 1,
                                      static_cast<std::size_t>(q * latencies.size()))];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["delivered_fps"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["dropped"] = static_cast<double>(encoder.droppedFrames());
  }
}
// One iteration is enough because each one already runs the full 10 s schedule and reports its own
// time.
BENCHMARK(BM_VideoEncoderPaced1080p72)
    ->ArgName("preset")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each row is written as exactly width × 4 bytes, leaving out any stride padding, and frames
// repeat the loop when count is larger than it. Returns 1 if the stream failed, including when the
// file could not be opened.
int writeFrames(const char* path, int width, int height, int count) {
  std::ofstream out(path, std::ios::binary);
  const auto frames = sequence(width, height);
  for (int n = 0; n < count; ++n) {
    const PixelBuffer& f = *frames[static_cast<std::size_t>(n) % frames.size()];
    for (int y = 0; y < height; ++y) {
      out.write(reinterpret_cast<const char*>(f.row(y)), static_cast<std::streamsize>(width) * 4);
    }
  }
  return out ? 0 : 1;
}

}  // namespace
}  // namespace orvalith

int main(int argc, char** argv) {
  // Only the exact form with five arguments after the program name selects frame writing; anything
  // else goes to the benchmark library.
  if (argc == 6 && std::strcmp(argv[1], "--write-frames") == 0) {
    return orvalith::writeFrames(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                                 std::atoi(argv[5]));
  }
  benchmark::Initialize(&argc, argv);
  // Returns 1 when a flag is left that the benchmark library did not recognise.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
