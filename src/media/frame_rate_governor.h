#pragma once

#include <optional>

namespace orvalith {

// What the encoder did over one review period (about a second of frames).
struct EncoderLoad {
  double seconds = 0;      // length of the period
  int offered = 0;         // frames handed to the encoder
  int replaced = 0;        // of those, dropped while waiting because a newer frame came
  double busySeconds = 0;  // time spent encoding
};

// Chooses the frame rate a stream asks its capture for. When the encoder cannot keep up, frames
// waiting for it are replaced by newer ones at random moments; a rate the encoder sustains keeps
// the motion even instead. Once the encoder has had room for a while, the rate goes back up to
// what it then sustains with headroom (the target at most).
class FrameRateGovernor {
 public:
  static constexpr int kMinimumFps = 10;
  // Share of the offered frames replaced in a period that shows the encoder cannot keep up.
  static constexpr double kOverloadShare = 0.1;
  // A lowered rate is raised after this many periods in a row with no replaced frame and the
  // encoder busy for less than kCalmBusyShare of the time.
  static constexpr int kCalmPeriodsToRaise = 5;
  static constexpr double kCalmBusyShare = 0.6;

  explicit FrameRateGovernor(int targetFps);

  int targetFps() const { return targetFps_; }
  int fps() const { return fps_; }

  // Accounts for one period; returns the new rate when it changes.
  std::optional<int> review(const EncoderLoad& load);

 private:
  // The rate the encoder sustains with `headroom` to spare, from its time per frame.
  static double sustainableFps(const EncoderLoad& load, double headroom);

  int targetFps_;
  int fps_;
  int calmPeriods_ = 0;
};

}  // namespace orvalith
