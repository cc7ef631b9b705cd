// AudioCapture over the PulseAudio backend, against real servers: the shared test server
// (PULSE_SERVER, a null sink as default output) and private ones for the failure cases.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "log_watcher.h"
#include "media/audio_capture.h"
#include "platform/pulse/pulse_audio_source.h"
#include "private_sound_server.h"

namespace orvalith {
namespace {

using namespace std::chrono_literals;
using testing::LogWatcher;
using testing::PrivateSoundServer;

constexpr const char* kFormatLine =
    "Audio format: rate=48000.0Hz, ch=2, bits=32, float=true, bytesPerFrame=8";

// Everything `onAudioData` received, with bounded waits for more.
class AudioSink {
 public:
  void attach(AudioCapture& capture) {
    capture.onAudioData = [this](std::span<const std::byte> bytes, int rate, int channels) {
      {
        std::lock_guard lock(mutex_);
        const std::size_t old = samples_.size();
        samples_.resize(old + bytes.size() / sizeof(float));
        // Only whole floats are copied: a 3842-byte block adds 960 samples and drops its last 2
        // bytes.
        std::memcpy(samples_.data() + old, bytes.data(), bytes.size() / sizeof(float) * 4);
        blockSizes_.push_back(bytes.size());
        rates_.push_back(rate);
        channels_.push_back(channels);
      }
      // Notifies after the lock is released, so a woken waitForBlocks can take the mutex at once.
      changed_.notify_all();
    };
  }

  std::size_t blockCount() const {
    std::lock_guard lock(mutex_);
    return blockSizes_.size();
  }
  // The count is a total, not new blocks, so callers pass blockCount() + n. Returns false on
  // timeout.
  bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blockSizes_.size() >= count; });
  }
  std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<std::size_t> blockSizes() const {
    std::lock_guard lock(mutex_);
    return blockSizes_;
  }
  bool allStereo48k() const {
    std::lock_guard lock(mutex_);
    return std::all_of(rates_.begin(), rates_.end(), [](int r) { return r == 48000; }) &&
           std::all_of(channels_.begin(), channels_.end(), [](int c) { return c == 2; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::size_t> blockSizes_;
  std::vector<int> rates_;
  std::vector<int> channels_;
};

// Goertzel: the power of `frequency` in every second sample of `samples` (one channel).
double powerAt(const std::vector<float>& samples, std::size_t begin, std::size_t end,
               double frequency) {
  // Goertzel coefficient 2·cos(2πf/48000); for 440 Hz this is 2·cos(0.0576) ≈ 1.9967.
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
  double previous = 0, beforePrevious = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // begin and end are frame indices into interleaved stereo; 2*i reads the left channel, so end
    // must not exceed samples.size()/2.
    const double current = samples[2 * i] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  // The unnormalised squared magnitude of the bin, so only ratios over the same range mean
  // anything.
  return previous * previous + beforePrevious * beforePrevious -
         coefficient * previous * beforePrevious;
}

// A 16-bit stereo WAV file of a sine tone.
void writeToneWav(const std::filesystem::path& path, double frequency, double seconds) {
  // For 1.0 s this gives 48000 frames and 192000 data bytes: two channels of two bytes each.
  const std::uint32_t frames = static_cast<std::uint32_t>(48000 * seconds);
  const std::uint32_t dataBytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size excludes its own 8-byte header: 36 header bytes plus the data.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(48000);
  // Byte rate 48000 × 4 and block align 4, matching two 16-bit channels.
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Amplitude 16384 is half of 16-bit full scale, so the captured float peak should be near 0.5.
    const auto sample =
        static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * frequency * i / 48000.0));
    u16(static_cast<std::uint16_t>(sample));
    u16(static_cast<std::uint16_t>(sample));
  }
}

// Recording streams of this process on the shared server.
int ownSourceOutputs() {
  FILE* pipe = ::popen("pactl list source-outputs", "r");
  if (!pipe) return -1;
  // Counts the pactl property lines that carry this process's pid.
  const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int count = 0;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe)) {
    if (std::strstr(line, mine.c_str())) ++count;
  }
  // Returns -1 when pactl cannot run or exits non-zero, which fails any comparison with 0 or 1.
  return ::pclose(pipe) == 0 ? count : -1;
}

std::chrono::nanoseconds processCpuTime() {
  timespec time{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

class PulseAudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body.
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "needs the test sound server: source scripts/lib/services.sh; start_sound_server";
  }
};

TEST_F(PulseAudioCaptureTest, ToneFromTheDefaultSinkArrivesAt440Hz) {
  AudioCapture capture(std::make_shared<PulseAudioSource>());
  AudioSink sink;
  sink.attach(capture);
  capture.startCapture();
  ASSERT_TRUE(capture.isCapturing());
  // The first delivery can take a couple of seconds after connecting.
  ASSERT_TRUE(sink.waitForBlocks(1, 10s));

  const std::filesystem::path wav = std::filesystem::temp_directory_path() /
                                    ("orvalith-tone-" + std::to_string(::getpid()) + ".wav");
  writeToneWav(wav, 440, 1.0);
  // std::system returns 0 only if paplay ran and exited 0. paplay talks to the server named by
  // PULSE_SERVER, whose default sink is the one being captured.
  const int played = std::system(("paplay '" + wav.string() + "'").c_str());
  std::filesystem::remove(wav);
  ASSERT_EQ(played, 0);
  // What was still in the server's buffers arrives within a few fragments.
  ASSERT_TRUE(sink.waitForBlocks(sink.blockCount() + 20, 5s));
  capture.stopCapture();

  EXPECT_TRUE(sink.allStereo48k());
  std::vector<std::size_t> sizes = sink.blockSizes();
  // Takes the median block size, so a short first or last block does not decide the test.
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                   sizes.end());
  // 3840 bytes = 480 frames × 8 bytes (two float channels) = 10 ms at 48 kHz.
  EXPECT_EQ(sizes[sizes.size() / 2], 3840u) << "blocks should be 10 ms";

  const std::vector<float> samples = sink.samples();
  const std::size_t frames = samples.size() / 2;
  std::size_t first = frames, last = 0;
  float peak = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const float value = std::abs(samples[2 * i]);
    peak = std::max(peak, value);
    // Frames above 0.05 bound the tone and leave out the silence around it. If none cross, first
    // stays at frames and last at 0, so the assertion below fails.
    if (value > 0.05f) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last) << "the tone was not captured";
  // 40000 frames is about 0.83 s at 48 kHz.
  EXPECT_GT(last - first, 40000u) << "most of the second of tone should arrive";
  EXPECT_GT(peak, 0.3f);
  EXPECT_LT(peak, 0.7f);
  const double tone = powerAt(samples, first, last, 440);
  for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0}) {
    // 440 Hz must carry over 100 times (20 dB) the power of nearby frequencies and of its octave,
    // 880 Hz.
    EXPECT_GT(tone, 100 * powerAt(samples, first, last, other)) << other << " Hz";
  }
}

TEST_F(PulseAudioCaptureTest, EachStartLogsTheFormatAndRunsOneStream) {
  LogWatcher logs;
  AudioCapture capture(std::make_shared<PulseAudioSource>());
  AudioSink sink;
  sink.attach(capture);

  capture.startCapture();
  capture.startCapture();
  // A second start while capturing opens no second recording stream.
  EXPECT_EQ(ownSourceOutputs(), 1);
  ASSERT_TRUE(logs.waitFor(LogLevel::info, kFormatLine, 1));
  ASSERT_TRUE(sink.waitForBlocks(sink.blockCount() + 5, 5s));
  EXPECT_EQ(logs.count(LogLevel::info, "Audio format: "), 1u);

  capture.stopCapture();
  EXPECT_EQ(ownSourceOutputs(), 0);
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);

  capture.startCapture();
  ASSERT_TRUE(logs.waitFor(LogLevel::info, kFormatLine, 2));
  // Three starts in all but two "started" lines, so the repeated start logs nothing.
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture started (48kHz stereo)"), 2u);
  capture.stopCapture();
}

TEST_F(PulseAudioCaptureTest, ServerWithoutOutputLogsAndCapturesNothing) {
  PrivateSoundServer server(/*withSink=*/false);
  LogWatcher logs;
  AudioCapture capture(std::make_shared<PulseAudioSource>(server.address()));
  capture.startCapture();
  EXPECT_FALSE(capture.isCapturing());
  // Unlike an unreachable server, a server with no output does not throw; the start fails with
  // only this error logged.
  EXPECT_EQ(logs.count(LogLevel::error, "No display found for audio capture"), 1u);
}

TEST_F(PulseAudioCaptureTest, UnreachableServerFailsTheStart) {
  // Nothing listens at this path, so startCapture throws AudioSourceError.
  AudioCapture capture(std::make_shared<PulseAudioSource>("unix:/nonexistent/orvalith/native"));
  EXPECT_THROW(capture.startCapture(), AudioSourceError);
  EXPECT_FALSE(capture.isCapturing());
}

TEST_F(PulseAudioCaptureTest, ServerGoingAwayIsLoggedAndDeliveriesStop) {
  PrivateSoundServer server(/*withSink=*/true);
  LogWatcher logs;
  AudioCapture capture(std::make_shared<PulseAudioSource>(server.address()));
  AudioSink sink;
  sink.attach(capture);
  capture.startCapture();
  // Three blocks show the stream is running before the server dies.
  ASSERT_TRUE(sink.waitForBlocks(3, 10s));

  // SIGKILL gives the server no orderly shutdown, so the client sees the connection drop as it
  // would after a crash.
  server.kill();
  ASSERT_TRUE(logs.waitFor(LogLevel::error, "Audio capture lost the sound server: "));
  const std::size_t blocks = sink.blockCount();
  // Nothing arrives any more, and the dead connection does not keep a thread spinning.
  const auto cpuBefore = processCpuTime();
  EXPECT_FALSE(sink.waitForBlocks(blocks + 1, 500ms));
  // A thread looping on the dead connection would spend about 500 ms of CPU in this wait; the
  // limit of 250 ms is for the whole process.
  EXPECT_LT(processCpuTime() - cpuBefore, 250ms);

  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(logs.count(LogLevel::info, "Audio capture stopped"), 1u);
  // Stopping after the server is lost must not log an error.
  EXPECT_EQ(logs.count(LogLevel::error, "Error stopping audio capture"), 0u);
}

}  // namespace
}  // namespace orvalith
