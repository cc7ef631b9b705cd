/*
 * Tests FrameRateGovernor, which reviews one period of encoder load at a time and returns a new
 * rate only when it changes it. Each case replays its periods into a new governor aimed at 72 fps,
 * then checks what the last review returned and the rate that results.
 */
#include "media/frame_rate_governor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvalith {
namespace {

// Builds an EncoderLoad with 1.0 in its first field and the given offered, replaced and busy
// figures.
EncoderLoad second(int offered, int replaced, double busySeconds) {
  return {1.0, offered, replaced, busySeconds};
}

TEST(FrameRateGovernor, ChangesTheRateOnlyWhenTheEncoderIsBehindOrHasRoomAgain) {
  struct Case {
    const char* name;
    std::vector<EncoderLoad> periods;
    std::optional<int> lastChange;  // what the last period returned
    int fps;
  };
  // Traced through the cases: 72 offered with 24 replaced leaves 48 encoded, and 85 % of 48 is
  // 40.8, so 40. Next, 30 encoded gives 25.5, so 25. With 70 replaced only 2 are encoded, so the
  // rate is held at 10.
  const std::vector<Case> cases = {
      {"keeping up", {second(72, 0, 0.7)}, std::nullopt, 72},
      {"a replaced frame now and then (a key frame)", {second(72, 3, 0.9)}, std::nullopt, 72},
      // 48 encoded in a busy second: it sustains 48, and gets 85 % of that.
      {"behind", {second(72, 24, 1.0)}, 40, 40},
      {"far behind: never below the minimum", {second(72, 70, 1.0)}, 10, 10},
      {"no frames: nothing to judge", {second(0, 0, 0)}, std::nullopt, 72},
      {"behind even after lowering: lower again",
       {second(72, 24, 1.0), second(40, 10, 1.0)},
       25,
       25},
      // At 40 fps with 0.4 s busy it sustains 100: raised to 70 % of that, capped at the target.
      {"calm for five periods: back up",
       {second(72, 24, 1.0), second(40, 0, 0.4), second(40, 0, 0.4), second(40, 0, 0.4),
        second(40, 0, 0.4), second(40, 0, 0.4)},
       70,
       70},
      {"a busy period restarts the calm count",
       {second(72, 24, 1.0), second(40, 0, 0.4), second(40, 0, 0.4), second(40, 0, 0.4),
        second(40, 0, 0.8), second(40, 0, 0.4)},
       std::nullopt,
       40},
  };
  for (const Case& c : cases) {
    // A new governor for each case keeps the calm count and the rate from carrying over to the
    // next case.
    FrameRateGovernor governor(72);
    std::optional<int> change;
    // change keeps only the result of the last review.
    for (const EncoderLoad& load : c.periods) change = governor.review(load);
    EXPECT_EQ(change, c.lastChange) << c.name;
    EXPECT_EQ(governor.fps(), c.fps) << c.name;
  }
}

TEST(FrameRateGovernor, ALowTargetIsItsOwnMinimum) {
  FrameRateGovernor governor(5);
  // One encoded frame in a busy period would call for a lower rate, yet with a target of 5 the
  // review returns no change.
  EXPECT_EQ(governor.review(second(5, 4, 1.0)), std::nullopt);
  EXPECT_EQ(governor.fps(), 5);
}

}  // namespace
}  // namespace orvalith
