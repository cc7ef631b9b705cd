#include "platform/pixel_compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvalith {
namespace {

// A copy of `width` x `height` pixels whose pixel (x, y) is 0x00RRGGBB with R = x, G = y and
// B = 7, rows padded to `stride`.
struct Copy {
  std::vector<std::uint32_t> words;
  CopiedPixels pixels;

  Copy(int width, int height, ChannelOrder order, bool yInverted = false) {
    const int stride = (width + 3) * 4;
    words.assign(static_cast<std::size_t>(stride / 4 * height), 0xDEADBEEF);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        words[static_cast<std::size_t>(y * stride / 4 + x)] =
            static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 | 7;
      }
    }
    pixels = {reinterpret_cast<const std::uint8_t*>(words.data()),
              width,
              height,
              stride,
              order,
              yInverted};
  }
};

std::uint32_t at(const PixelBuffer& frame, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(frame.row(y))[x];
}

TEST(PixelComposeTest, PlacesScalesFlipsAndSwapsTheCopyIntoTheFrame) {
  struct Case {
    const char* name;
    int copyWidth, copyHeight;
    ChannelOrder order;
    bool yInverted;
    Rect region, window;
    int frameWidth, frameHeight;
    int x, y;                // a frame pixel
    std::uint32_t expected;  // BGRA as a little-endian word: 0xAARRGGBB
  };
  constexpr std::uint32_t kBlack = 0xFF000000;
  const Case cases[] = {
      {"as copied, made opaque",
       8,
       6,
       ChannelOrder::bgrx,
       false,
       {10, 20, 8, 6},
       {10, 20, 8, 6},
       8,
       6,
       5,
       3,
       0xFF050307},
      {"rows bottom up",
       8,
       6,
       ChannelOrder::bgrx,
       true,
       {10, 20, 8, 6},
       {10, 20, 8, 6},
       8,
       6,
       5,
       0,
       0xFF050507},
      {"red and blue swapped",
       8,
       6,
       ChannelOrder::rgbx,
       false,
       {10, 20, 8, 6},
       {10, 20, 8, 6},
       8,
       6,
       5,
       3,
       0xFF070305},
      // The window's left 3 and top 2 pixels are off its output: black there, the copy after.
      {"off the output: black",
       5,
       4,
       ChannelOrder::bgrx,
       false,
       {0, 0, 5, 4},
       {-3, -2, 8, 6},
       8,
       6,
       2,
       1,
       kBlack},
      {"off the output: the copy beside",
       5,
       4,
       ChannelOrder::bgrx,
       false,
       {0, 0, 5, 4},
       {-3, -2, 8, 6},
       8,
       6,
       4,
       3,
       0xFF010107},
      // A scale-2 output copies twice the pixels; the frame keeps layout pixels.
      {"scaled back",
       16,
       12,
       ChannelOrder::bgrx,
       false,
       {0, 0, 8, 6},
       {0, 0, 8, 6},
       8,
       6,
       3,
       2,
       0xFF060407},
      // A frame smaller than the window (the stream's size lags a resize): cropped.
      {"cropped",
       8,
       6,
       ChannelOrder::bgrx,
       false,
       {0, 0, 8, 6},
       {0, 0, 8, 6},
       4,
       4,
       3,
       3,
       0xFF030307},
      // Larger: padded with black.
      {"padded", 8, 6, ChannelOrder::bgrx, false, {0, 0, 8, 6}, {0, 0, 8, 6}, 12, 8, 10, 7, kBlack},
  };
  for (const Case& c : cases) {
    Copy copy(c.copyWidth, c.copyHeight, c.order, c.yInverted);
    PixelBuffer frame(c.frameWidth, c.frameHeight);
    // Leftovers of the pool frame's last use must not show.
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x)
        reinterpret_cast<std::uint32_t*>(frame.row(y))[x] = 0x12345678;
    }
    composeCopy(copy.pixels, c.region, c.window, frame);
    EXPECT_EQ(at(frame, c.x, c.y), c.expected) << c.name;
  }
}

TEST(PixelComposeTest, TheRegionIsTheWindowOnItsOutputInWholePixels) {
  EXPECT_EQ(wholePixelIntersection({-3, -2, 8, 6}, {0, 0, 1280, 720}), (Rect{0, 0, 5, 4}));
  EXPECT_EQ(wholePixelIntersection({1270, 700, 100, 100}, {0, 0, 1280, 720}),
            (Rect{1270, 700, 10, 20}));
  EXPECT_EQ(wholePixelIntersection({1300, 0, 100, 100}, {0, 0, 1280, 720}), Rect{});
}

TEST(PixelComposeTest, TheCursorIsBlendedOverTheFrameAndCutAtItsEdges) {
  // Premultiplied ARGB, 3 x 2: opaque blue, transparent, half of a dark grey; a row coding where
  // each pixel sits.
  const std::uint32_t pixels[] = {0xFF0000FF, 0x00000000, 0x80404040,
                                  0xFF000010, 0xFF000011, 0xFF000012};
  const CursorImage cursor{pixels, 3, 2};
  constexpr std::uint32_t kGrey = 0xFFC0C0C0;
  struct Case {
    const char* name;
    int left, top;  // where the cursor goes
    int x, y;       // a frame pixel
    std::uint32_t expected;
  };
  // Rows of 8 pixels fill their 32 bytes: a pixel written past the right edge lands in the next
  // row, one past the bottom outside the buffer.
  const Case cases[] = {
      {"opaque: the cursor", 0, 0, 0, 0, 0xFF0000FF},
      {"transparent: the frame", 0, 0, 1, 0, kGrey},
      {"half: the cursor plus half the frame, rounded", 0, 0, 2, 0, 0xFFA0A0A0},
      {"beside: untouched", 0, 0, 3, 0, kGrey},
      {"off the top left: what remains in place", -2, -1, 0, 0, 0xFF000012},
      {"off the top left: nothing else", -2, -1, 1, 0, kGrey},
      {"off the right: what remains in place", 7, 1, 7, 2, 0xFF000010},
      {"off the right: nothing wraps into the next row", 6, 0, 0, 2, kGrey},
      {"off the bottom: what remains in place", 5, 2, 5, 2, 0xFF0000FF},
      {"off the frame entirely: nothing", 8, 3, 7, 2, kGrey},
  };
  for (const Case& c : cases) {
    PixelBuffer frame(8, 3);
    for (int y = 0; y < frame.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(frame.row(y));
      std::fill(row, row + frame.width(), kGrey);
    }
    blendCursor(cursor, c.left, c.top, frame);
    EXPECT_EQ(at(frame, c.x, c.y), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvalith
