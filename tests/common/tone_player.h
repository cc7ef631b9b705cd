#pragma once

#include <sys/types.h>

#include <filesystem>

namespace orvalith::testing {

// A sine tone (48 kHz stereo) played into the default sink by paplay for a bounded time; stopped
// with the object.
class TonePlayer {
 public:
  TonePlayer(double hz, int seconds);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path path_;
  pid_t pid_ = -1;
};

}  // namespace orvalith::testing
