/*
 * Interleaves two planar float channels into one vector of left, right pairs.
 */
#include "media/planar_audio.h"

#include <algorithm>
#include <cstring>

namespace orvalith {

void interleaveStereo(std::span<const std::byte> left, std::span<const std::byte> right,
                      std::size_t frameCount, std::vector<float>& out) {
  // The smallest of frameCount and each channel's count of whole floats bounds the copy, so the
  // reads stay inside both spans.
  const std::size_t frames =
      std::min({frameCount, left.size() / sizeof(float), right.size() / sizeof(float)});
  out.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(&out[2 * i], left.data() + i * sizeof(float), sizeof(float));
    std::memcpy(&out[2 * i + 1], right.data() + i * sizeof(float), sizeof(float));
  }
}

}  // namespace orvalith
