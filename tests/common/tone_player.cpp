/*
 * Writes a raw tone file into the temporary directory, named after the process id, and plays it
 * with paplay in a child process. The destructor ends and reaps that child before removing the
 * file.
 */
#include "tone_player.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace orvalith::testing {

TonePlayer::TonePlayer(double hz, int seconds) {
  constexpr int kSampleRate = 48000;
  path_ = std::filesystem::temp_directory_path() /
          ("orvalith-tone-" + std::to_string(getpid()) + ".raw");
  std::vector<std::int16_t> samples;
  // Each frame takes two samples, the same value for left and right. An amplitude of 12000 against
  // a 32767 full scale is about 0.37.
  samples.reserve(static_cast<std::size_t>(kSampleRate * seconds * 2));
  for (int i = 0; i < kSampleRate * seconds; ++i) {
    const auto value = static_cast<std::int16_t>(
        12000.0 * std::sin(2.0 * std::numbers::pi * hz * i / kSampleRate));
    samples.push_back(value);
    samples.push_back(value);
  }
  std::ofstream(path_, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  const std::string file = path_.string();
  const char* argv[] = {"paplay",       "--raw",      "--format=s16le", "--rate=48000",
                        "--channels=2", file.c_str(), nullptr};
  if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    // A failed spawn leaves pid_ at -1, so started() reports false and the destructor signals
    // nothing, though it still removes the file.
    pid_ = -1;
  }
}

TonePlayer::~TonePlayer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace orvalith::testing
