#pragma once

#include <cstdint>

#include "platform/h264_encoder.h"
#include "platform/i420_picture.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// BGRA to BT.709 Y'CbCr 4:2:0 (chroma the mean of each 2x2 block), in the given range. Where the
// picture is larger than the frame, the frame's last column and row are repeated; where it is
// smaller, the frame is cropped at the right and bottom. An empty frame leaves the planes as they
// are.
void convertBgraToI420(const PixelBuffer& frame, const I420Planes& picture, H264ColorRange range);

}  // namespace orvalith
