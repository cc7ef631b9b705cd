#pragma once

// A page taller than the window, text-like marks on a light background, kept on the X server;
// each redraw copies it into the window at the next scroll offset, so every frame changes
// everywhere. Shared by the pipeline benchmark and the glass-to-glass flip window.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../tests/media/x11_test_window.h"

namespace orvalith::bench {

class ScrollingPage {
 public:
  ScrollingPage(testing::TestDisplay& display, xcb_window_t window, int width, int height)
      : c_(display.get()), window_(window), width_(width), height_(height) {
    pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, display.screen()->root_depth, pixmap_, window_,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(pageHeight()));
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, pixmap_, 0, nullptr);
    std::mt19937 random(7);
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * kBand);
    for (int top = 0; top < pageHeight(); top += kBand) {
      const int bandRows = std::min(kBand, pageHeight() - top);
      for (int y = 0; y < bandRows; ++y) {
        const int line = (top + y) % 18;
        for (int x = 0; x < width; ++x) {
          std::uint32_t pixel = 0xF4F4F0;
          // Glyph cells of 7x11 in lines of 18 px, some left blank as word gaps.
          if (line >= 3 && line < 14 && (x / 7) % 11 != 0 &&
              ((x / 7) * 2654435761u ^ static_cast<unsigned>((top + y) / 18) * 40503u) % 5 != 0) {
            const auto shade = static_cast<std::uint32_t>(random() % 160);
            pixel = shade * 0x010101;
          }
          rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)] = pixel;
        }
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc_, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(bandRows), 0, static_cast<std::int16_t>(top), 0,
                    display.screen()->root_depth, static_cast<std::uint32_t>(bandRows * width * 4),
                    reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
    display.sync();
  }

  // Scrolls to `frame`'s offset everywhere but inside `keep` (left as it is drawn).
  void draw(int frame, const xcb_rectangle_t& keep = {}) {
    const int offset = (frame * 3) % kScroll;
    const int keepRight = keep.x + keep.width, keepBottom = keep.y + keep.height;
    // Above, below, left of and right of the kept rectangle.
    copy(offset, 0, 0, width_, keep.height ? keep.y : height_);
    if (keep.height == 0) return flush();
    copy(offset, 0, keepBottom, width_, height_ - keepBottom);
    copy(offset, 0, keep.y, keep.x, keep.height);
    copy(offset, keepRight, keep.y, width_ - keepRight, keep.height);
    flush();
  }

 private:
  static constexpr int kBand = 32;
  static constexpr int kScroll = 18 * 20;
  int pageHeight() const { return height_ + kScroll; }
  void copy(int offset, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    xcb_copy_area(c_, pixmap_, window_, gc_, static_cast<std::int16_t>(x),
                  static_cast<std::int16_t>(y + offset), static_cast<std::int16_t>(x),
                  static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(height));
  }
  void flush() { xcb_flush(c_); }

  xcb_connection_t* c_;
  xcb_window_t window_;
  int width_, height_;
  xcb_pixmap_t pixmap_ = 0;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace orvalith::bench
