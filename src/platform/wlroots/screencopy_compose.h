#pragma once

#include <cstdint>

#include "platform/desktop_window.h"
#include "platform/pixel_buffer.h"

namespace orvalith::wlr {

// A screencopy of a region as the compositor wrote it into shared memory.
struct CopiedPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;  // pixels at the output's scale
  int height = 0;
  int stride = 0;            // bytes
  std::uint32_t format = 0;  // a wl_shm format
  bool yInverted = false;    // rows bottom up
};

// The wl_shm formats composeCopy reads: 32-bit RGB, either byte order.
bool isComposableFormat(std::uint32_t format);

// The part of `a` inside `b`, in whole pixels; empty when they do not meet.
Rect wholePixelIntersection(const Rect& a, const Rect& b);

// Puts `copy` (of `region`, layout coordinates) into `frame` where `region` lies within
// `windowFrame`, scaled back to layout pixels and cropped to the frame; the rest of `frame` is
// opaque black. The frame's pixels are BGRA with alpha 0xFF.
void composeCopy(const CopiedPixels& copy, const Rect& region, const Rect& windowFrame,
                 PixelBuffer& frame);

}  // namespace orvalith::wlr
