/*
 * Lays out an I420 picture in one buffer as luma, then U, then V, with each row padded to a
 * multiple of 32 bytes.
 */
#include "platform/i420_picture.h"

namespace orvalith {
namespace {

// Rounds up to 32: width 100 gives 131 / 32 * 32 = 128.
int paddedStride(int width) { return (width + 31) / 32 * 32; }

}  // namespace

I420Picture::I420Picture(int width, int height) {
  // Odd sizes round chroma up: 101 by 51 gives 51 by 26.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const int lumaStride = paddedStride(width), chromaStride = paddedStride(chromaWidth);
  const auto lumaSize = static_cast<std::size_t>(lumaStride) * static_cast<std::size_t>(height);
  const auto chromaSize =
      static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>(chromaHeight);
  storage_.resize(lumaSize + 2 * chromaSize);
  std::uint8_t* base = storage_.data();
  planes_ = {base,       base + lumaSize, base + lumaSize + chromaSize,
             lumaStride, chromaStride,    chromaStride,
             width,      height};
}

}  // namespace orvalith
