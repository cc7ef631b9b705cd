// Opus encoding cost per 10 ms frame, and the capture delay the sound server reports for the
// system-audio recording (needs PULSE_SERVER, e.g. from scripts/lib/services.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <random>
#include <vector>

#include "media/opus_encoder.h"
#include "platform/pulse/pulse_audio_source.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

// One second of stereo "music": two tones, a sweep and some noise, so the encoder works as hard
// as on real content rather than on silence.
std::vector<float> musicLikeSecond() {
  // 48000 stereo frames interleaved, so 96000 floats: the left channel sits at even indices and
  // the right at odd ones.
  std::vector<float> samples(48000 * 2);
  // The fixed seed 7 makes the noise, and so every encoded frame, identical from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (std::size_t i = 0; i < 48000; ++i) {
    const double t = static_cast<double>(i) / 48000;
    // A 220 Hz tone plus a chirp: its phase 300t + 2000t² gives an instantaneous frequency of 300
    // + 4000t Hz, rising from 300 Hz to 4300 Hz over the second.
    const double base = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                        0.2 * std::sin(2 * std::numbers::pi * (300 * t + 2000 * t * t));
    samples[2 * i] = static_cast<float>(base) + noise(random);
    // The right channel adds a 660 Hz tone so the two channels differ.
    samples[2 * i + 1] =
        static_cast<float>(base + 0.2 * std::sin(2 * std::numbers::pi * 660 * t)) + noise(random);
  }
  return samples;
}

void BM_OpusEncodeFrame(benchmark::State& state) {
  const std::vector<float> audio = musicLikeSecond();
  // encodeFloat takes the samples as raw bytes.
  const auto bytes = std::as_bytes(std::span(audio));
  OrvalithOpusEncoder encoder;
  std::size_t frame = 0;
  std::size_t packetBytes = 0;
  for (auto _ : state) {
    // 3840 bytes are 480 stereo frames of 4-byte floats, 10 ms at 48 kHz. frame cycles through 0
    // to 99, so the last slice ends at 99 * 3840 + 3840 = 384000 bytes, exactly the one-second
    // buffer.
    auto packet = encoder.encodeFloat(bytes.subspan(frame * 3840, 3840));
    benchmark::DoNotOptimize(packet);
    // A frame that yields no packet counts as zero bytes.
    packetBytes += packet ? packet->size() : 0;
    frame = (frame + 1) % 100;
  }
  // kAvgIterations divides the byte total by the iteration count, so the counter is the average
  // packet size.
  state.counters["packet_bytes"] =
      benchmark::Counter(static_cast<double>(packetBytes), benchmark::Counter::kAvgIterations);
  state.SetLabel("one 10 ms stereo frame at 128 kbit/s");
}
BENCHMARK(BM_OpusEncodeFrame)->Unit(benchmark::kMicrosecond);

// Each iteration waits for one delivery of the monitor recording and asks the server for the
// stream's latency at that moment.
void BM_CaptureLatency(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("PULSE_SERVER is not set");
    return;
  }
  PulseAudioSource source;
  const auto name = source.systemAudioSourceName();
  if (!name) {
    state.SkipWithError("the sound server has no output");
    return;
  }

  std::mutex mutex;
  std::condition_variable delivered;
  // The stream's callback writes blocks, bytes and arrivals from its own thread, so every access
  // here takes mutex.
  std::size_t blocks = 0;
  std::size_t bytes = 0;
  std::vector<Clock::time_point> arrivals;
  AudioStreamConfiguration configuration;
  configuration.sourceName = *name;
  AudioStreamCallbacks callbacks;
  callbacks.onBlock = [&](const AudioBlock& block) {
    {
      std::lock_guard lock(mutex);
      ++blocks;
      bytes += block.interleaved.size();
      arrivals.push_back(Clock::now());
    }
    // Notifying after the lock is released lets the woken waiter take it at once.
    delivered.notify_all();
  };
  // Taken before startStream, so first_delivery_ms also includes stream setup.
  const auto connected = Clock::now();
  auto stream = source.startStream(configuration, std::move(callbacks));
  double firstDeliveryMs = 0;
  {
    std::unique_lock lock(mutex);
    // The predicate also catches a delivery that arrived before the wait began, and it ignores
    // spurious wakeups.
    if (!delivered.wait_for(lock, std::chrono::seconds(10), [&] { return blocks > 0; })) {
      state.SkipWithError("no audio within 10 s");
      return;
    }
    firstDeliveryMs =
        std::chrono::duration<double, std::milli>(arrivals.front() - connected).count();
  }

  std::vector<double> latenciesUs;
  std::vector<double> configuredUs;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    // Waiting for blocks to pass the count seen under the lock makes each iteration wait for a
    // fresh delivery.
    const std::size_t seen = blocks;
    if (!delivered.wait_for(lock, std::chrono::seconds(1), [&] { return blocks > seen; })) {
      state.SkipWithError("deliveries stopped");
      break;
    }
    // The lock is released before latency() so the callback is not held up while the server
    // answers.
    lock.unlock();
    if (auto latency = stream->latency()) {
      latenciesUs.push_back(static_cast<double>(latency->current.count()));
      configuredUs.push_back(static_cast<double>(latency->configured.count()));
    }
  }
  stream->stop();

  std::vector<double> intervalsMs;
  // Starting at i = 2 leaves out the gap between the first and second arrivals.
  for (std::size_t i = 2; i < arrivals.size(); ++i) {
    intervalsMs.push_back(
        std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  // values is a copy, so sorting leaves the caller's vector alone. The index is truncated: with
  // 300 samples, p = 0.99 gives 0.99 * 299 = 296.01, so index 296.
  auto percentile = [](std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
  };
  state.counters["latency_us_p50"] = percentile(latenciesUs, 0.5);
  state.counters["latency_us_p99"] = percentile(latenciesUs, 0.99);
  state.counters["source_latency_us"] = percentile(configuredUs, 0.5);
  state.counters["interval_ms_p50"] = percentile(intervalsMs, 0.5);
  state.counters["interval_ms_p99"] = percentile(intervalsMs, 0.99);
  // Average bytes per block. With no blocks this gives 0 rather than dividing by zero.
  state.counters["block_bytes"] =
      blocks ? static_cast<double>(bytes) / static_cast<double>(blocks) : 0;
  state.counters["first_delivery_ms"] = firstDeliveryMs;
}
BENCHMARK(BM_CaptureLatency)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvalith

BENCHMARK_MAIN();
