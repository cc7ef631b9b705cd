#pragma once

#include <cstdint>
#include <vector>

namespace orvalith {

// A decoded frame as tightly packed 8-bit RGB rows.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3

  const std::uint8_t* pixel(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

}  // namespace orvalith
