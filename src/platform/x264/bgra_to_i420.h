#pragma once

#include <cstdint>

#include "platform/h264_encoder.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// Destination planes of a 4:2:0 picture; chroma planes are (width + 1) / 2 by (height + 1) / 2.
struct I420Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
  int width = 0;
  int height = 0;
};

// BGRA to BT.709 Y'CbCr 4:2:0 (chroma the mean of each 2x2 block), in the given range. Where the
// picture is larger than the frame, the frame's last column and row are repeated; where it is
// smaller, the frame is cropped at the right and bottom. An empty frame leaves the planes as they
// are.
void convertBgraToI420(const PixelBuffer& frame, const I420Planes& picture, H264ColorRange range);

}  // namespace orvalith
