#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvalith {

// Builds interleaved stereo from two planes of 32-bit floats: for frame i, the i-th float of
// `left` then the i-th float of `right`. Planes are raw bytes because the sources that deliver them
// give no alignment guarantee. At most `frameCount` frames, fewer when a plane is shorter. `out` is
// resized to the frames written times two; its capacity is kept, so a reused vector stops
// allocating once it has grown.
void interleaveStereo(std::span<const std::byte> left, std::span<const std::byte> right,
                      std::size_t frameCount, std::vector<float>& out);

}  // namespace orvalith
