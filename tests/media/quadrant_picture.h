#pragma once

// What the test windows draw: four quadrants in known colours (red, green, blue, white, or their
// inverses), and how a decoded picture is checked to show them exactly.
#include <cmath>
#include <cstdlib>

#include "h264_test_decoder.h"

namespace orvalith::testing {

// The mean luma of a quarter of the picture: 0 top left, 1 top right, 2 bottom left, 3 bottom
// right, leaving out a margin where the quarters meet.
inline double quadrantLuma(const DecodedPicture& picture, int quadrant, int width, int height) {
  const int x0 = (quadrant % 2) * width / 2, y0 = (quadrant / 2) * height / 2;
  double sum = 0;
  int count = 0;
  for (int y = y0 + height / 8; y < y0 + height / 2 - height / 8; ++y) {
    for (int x = x0 + width / 8; x < x0 + width / 2 - width / 8; ++x) {
      sum += picture.luma[static_cast<std::size_t>(y * picture.width + x)];
      ++count;
    }
  }
  return sum / count;
}

// Luma ranges that hold for BT.601 and BT.709, limited range.
struct LumaRange {
  double low, high;
};
constexpr LumaRange kFirstScheme[] = {{55, 90}, {140, 180}, {25, 50}, {225, 240}};
constexpr LumaRange kNextScheme[] = {{160, 195}, {70, 115}, {200, 225}, {10, 25}};

// Where the luma along a line first crosses halfway between its two ends.
inline int edgeAlong(const DecodedPicture& picture, int x0, int y0, int dx, int dy, int steps) {
  const auto at = [&](int i) {
    return picture.luma[static_cast<std::size_t>((y0 + i * dy) * picture.width + x0 + i * dx)];
  };
  const double middle = (at(0) + at(steps - 1)) / 2.0;
  for (int i = 1; i < steps; ++i) {
    if ((at(i - 1) < middle) != (at(i) < middle)) return i;
  }
  return -1;
}

// The four quadrants in their colours, split where the window splits them: a picture shifted
// (a title bar, a wrong offset) or scaled fails.
inline bool shows(const DecodedPicture& picture, const LumaRange (&scheme)[4], int width,
                  int height) {
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const double luma = quadrantLuma(picture, quadrant, width, height);
    if (luma < scheme[quadrant].low || luma > scheme[quadrant].high) return false;
  }
  return std::abs(edgeAlong(picture, 0, height / 4, 1, 0, width) - width / 2) <= 1 &&
         std::abs(edgeAlong(picture, width / 4, 0, 0, 1, height) - height / 2) <= 1;
}

}  // namespace orvalith::testing
