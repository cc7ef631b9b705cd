#pragma once

#include <cstdint>

#include "platform/desktop_window.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

// Where a 32-bit pixel keeps its colours, in memory order; the fourth byte is alpha or unused.
enum class ChannelOrder { bgrx, rgbx };

// Pixels of a region as a capture source wrote them.
struct CopiedPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;  // pixels at the source's scale
  int height = 0;
  int stride = 0;  // bytes
  ChannelOrder order = ChannelOrder::bgrx;
  bool yInverted = false;  // rows bottom up
};

// The part of `a` inside `b`, in whole pixels; empty when they do not meet.
Rect wholePixelIntersection(const Rect& a, const Rect& b);

// Puts `copy` (of `region`, layout coordinates) into `frame` where `region` lies within
// `windowFrame`, scaled back to layout pixels and cropped to the frame; the rest of `frame` is
// opaque black. The frame's pixels are BGRA with alpha 0xFF.
void composeCopy(const CopiedPixels& copy, const Rect& region, const Rect& windowFrame,
                 PixelBuffer& frame);

// A cursor image: premultiplied ARGB words, row after row.
struct CursorImage {
  const std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Draws `cursor` over `frame` with its top-left corner at (`left`, `top`), which may lie outside
// the frame: what does not fit is cut off.
void blendCursor(const CursorImage& cursor, int left, int top, PixelBuffer& frame);

}  // namespace orvalith
