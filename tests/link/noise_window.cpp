#include "noise_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace orvalith::testing {
namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(14);
constexpr int kBlock = 4;
constexpr int kBandRows = 32;  // rows per upload, well within the X server's request size

}  // namespace

NoiseWindow::NoiseWindow(const std::string& title, int x, int y, int width, int height)
    : width_(width), height_(height) {
  WindowSpec spec;
  spec.title = title;
  spec.x = x;
  spec.y = y;
  spec.width = width;
  spec.height = height;
  window_ = std::make_unique<TestWindow>(display_, spec);
  if (!window_->waitViewable()) throw std::runtime_error(title + " did not become viewable");

  // A few pictures kept on the X server: each frame shows another one at a random offset, so
  // drawing costs the test a copy on the server and no frame repeats the one before.
  xcb_connection_t* c = display_.get();
  const int depth = display_.screen()->root_depth;
  const int pictureWidth = width + kMargin, pictureHeight = height + kMargin;
  gc_ = xcb_generate_id(c);
  xcb_create_gc(c, gc_, window_->id(), 0, nullptr);
  std::mt19937 random(static_cast<std::uint32_t>(width * 31 + height + x));
  std::vector<std::uint32_t> band(static_cast<std::size_t>(pictureWidth) * kBandRows);
  std::vector<std::uint32_t> blockRow(static_cast<std::size_t>(pictureWidth / kBlock + 1));
  for (int n = 0; n < 3; ++n) {
    const xcb_pixmap_t picture = xcb_generate_id(c);
    xcb_create_pixmap(c, static_cast<std::uint8_t>(depth), picture, window_->id(),
                      static_cast<std::uint16_t>(pictureWidth),
                      static_cast<std::uint16_t>(pictureHeight));
    pictures_.push_back(picture);
    for (int top = 0; top < pictureHeight; top += kBandRows) {
      const int rows = std::min(kBandRows, pictureHeight - top);
      for (int y = 0; y < rows; ++y) {
        if ((top + y) % kBlock == 0) {
          for (auto& colour : blockRow) colour = random() & 0xFFFFFF;
        }
        for (int x0 = 0; x0 < pictureWidth; ++x0) {
          band[static_cast<std::size_t>(y * pictureWidth + x0)] =
              blockRow[static_cast<std::size_t>(x0 / kBlock)];
        }
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, gc_,
                    static_cast<std::uint16_t>(pictureWidth), static_cast<std::uint16_t>(rows), 0,
                    static_cast<std::int16_t>(top), 0, static_cast<std::uint8_t>(depth),
                    static_cast<std::uint32_t>(rows * pictureWidth * 4),
                    reinterpret_cast<const std::uint8_t*>(band.data()));
    }
  }
  display_.sync();
  drawer_ = std::thread([this] { draw(); });
}

NoiseWindow::~NoiseWindow() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  drawer_.join();
  for (const xcb_pixmap_t picture : pictures_) xcb_free_pixmap(display_.get(), picture);
  xcb_free_gc(display_.get(), gc_);
  window_.reset();
}

void NoiseWindow::draw() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> offset(0, kMargin - 1);
  auto next = std::chrono::steady_clock::now();
  for (std::size_t frame = 0;; ++frame) {
    xcb_copy_area(display_.get(), pictures_[frame % pictures_.size()], window_->id(), gc_,
                  static_cast<std::int16_t>(offset(random)),
                  static_cast<std::int16_t>(offset(random)), 0, 0,
                  static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
    // Drawn before the next one is asked for: a slow X server is not buried in copies.
    display_.sync();
    // Behind by more than a frame (a busy machine): go on from now rather than catch up.
    next = std::max(next + kFrameInterval, std::chrono::steady_clock::now() - kFrameInterval);
    std::unique_lock lock(mutex_);
    if (stopped_.wait_until(lock, next, [this] { return stop_; })) return;
  }
}

}  // namespace orvalith::testing
