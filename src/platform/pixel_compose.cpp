/*
 * Copies captured window pixels into BGRA frames and draws premultiplied cursors over them, always
 * writing alpha 0xFF. composeCopy places a region by its offset from the rounded window origin. It
 * scales by nearest neighbour when the copy's size differs from the region's, flips bottom-up
 * rows, and swaps red and blue for RGBX sources.
 */
#include "platform/pixel_compose.h"

#include <algorithm>
#include <cmath>

namespace orvalith {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// B, G, R, X is the frame's byte order once X is made opaque.
std::uint32_t framePixel(std::uint32_t pixel, bool swap) {
  // Swaps the low and third bytes and keeps the second: word 0x00332211 becomes 0x00112233.
  if (swap) pixel = (pixel & 0x0000FF00u) | (pixel & 0xFFu) << 16 | (pixel >> 16 & 0xFFu);
  return pixel | kOpaque;
}

}  // namespace

Rect wholePixelIntersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // Rects that only touch or do not meet give an empty Rect; otherwise the edges are clipped first
  // and then rounded.
  if (right <= left || bottom <= top) return {};
  return Rect{std::round(left), std::round(top), std::round(right - left),
              std::round(bottom - top)};
}

void composeCopy(const CopiedPixels& copy, const Rect& region, const Rect& windowFrame,
                 PixelBuffer& frame) {
  const bool swap = copy.order == ChannelOrder::rgbx;
  const int dx = static_cast<int>(region.x - std::round(windowFrame.x));
  const int dy = static_cast<int>(region.y - std::round(windowFrame.y));
  // Clipped at the frame's right edge: region width 800, frame width 640 and dx 0 give 640.
  const int width = std::min(static_cast<int>(region.width), frame.width() - dx);
  const int height = std::min(static_cast<int>(region.height), frame.height() - dy);
  // The opaque black fill is skipped only when the copy reaches every frame pixel; otherwise the
  // whole frame is filled first and then partly overwritten.
  const bool covers =
      dx <= 0 && dy <= 0 && dx + width >= frame.width() && dy + height >= frame.height();
  if (!covers) {
    for (int y = 0; y < frame.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(frame.row(y));
      std::fill(row, row + frame.width(), kOpaque);
    }
  }
  // A region that starts left of or above the window draws nothing, leaving only the black fill.
  if (dx < 0 || dy < 0 || width <= 0 || height <= 0) return;
  const bool scaled = copy.width != static_cast<int>(region.width) ||
                      copy.height != static_cast<int>(region.height);
  for (int y = 0; y < height; ++y) {
    // Nearest row: copy height 200, region height 100, row 50 reads source row 100.
    int sourceY = scaled ? y * copy.height / static_cast<int>(region.height) : y;
    if (copy.yInverted) sourceY = copy.height - 1 - sourceY;
    const auto* from = reinterpret_cast<const std::uint32_t*>(
        copy.data + static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(copy.stride));
    auto* to = reinterpret_cast<std::uint32_t*>(frame.row(dy + y)) + dx;
    if (scaled) {
      for (int x = 0; x < width; ++x) {
        to[x] = framePixel(from[x * copy.width / static_cast<int>(region.width)], swap);
      }
    } else if (swap) {
      for (int x = 0; x < width; ++x) to[x] = framePixel(from[x], true);
    } else {
      // Same channel order and size: only the alpha byte is forced.
      for (int x = 0; x < width; ++x) to[x] = from[x] | kOpaque;
    }
  }
}

void blendCursor(const CursorImage& cursor, int left, int top, PixelBuffer& frame) {
  // Premultiplied: out = cursor + out * (1 - alpha).
  const int y1 = std::min(cursor.height, frame.height() - top);
  const int x1 = std::min(cursor.width, frame.width() - left);
  // Starting at -top or -left skips cursor rows and columns that fall above or left of the frame;
  // y1 and x1 cut those past the bottom and right.
  for (int cy = std::max(0, -top); cy < y1; ++cy) {
    auto* out = reinterpret_cast<std::uint32_t*>(frame.row(top + cy));
    const std::uint32_t* in = cursor.pixels + static_cast<std::size_t>(cy * cursor.width);
    for (int cx = std::max(0, -left); cx < x1; ++cx) {
      const std::uint32_t p = in[cx];
      const std::uint32_t alpha = p >> 24;
      // Fully transparent cursor pixels leave the frame untouched.
      if (alpha == 0) continue;
      std::uint32_t& d = out[left + cx];
      std::uint32_t blended = kOpaque;
      for (int shift = 0; shift < 24; shift += 8) {
        // Each channel gets the cursor value plus the frame value scaled by (255 - alpha) / 255,
        // rounded. With alpha 128, cursor 64 and frame 200, that is 64 + 25527 / 255 = 164. min
        // caps any sum above 255.
        const std::uint32_t value =
            ((p >> shift) & 0xFF) + (((d >> shift) & 0xFF) * (255 - alpha) + 127) / 255;
        blended |= std::min<std::uint32_t>(value, 255) << shift;
      }
      d = blended;
    }
  }
}

}  // namespace orvalith
