#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace orvalith::testing {

// Power of one frequency in a mono signal at 48 kHz (Goertzel): a played tone's frequency
// stands far above any other.
inline double tonePower(const std::vector<float>& samples, double hz) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 48000);
  double previous = 0, beforePrevious = 0;
  for (const float sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious -
         coefficient * previous * beforePrevious;
}

}  // namespace orvalith::testing
