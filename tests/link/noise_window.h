#pragma once

#include <xcb/xcb.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x11_test_window.h"

namespace orvalith::testing {

// A managed window whose whole area changes to new noise (random 4x4 blocks) every 14 ms, drawn
// on a thread of its own over a connection of its own until destroyed: no frame can be predicted
// from the one before, so the encoder needs its full bit rate for every frame.
class NoiseWindow {
 public:
  NoiseWindow(const std::string& title, int x, int y, int width, int height);
  ~NoiseWindow();
  NoiseWindow(const NoiseWindow&) = delete;
  NoiseWindow& operator=(const NoiseWindow&) = delete;

  xcb_window_t id() const { return window_->id(); }

 private:
  static constexpr int kMargin = 64;  // the pictures are this much larger than the window
  void draw();

  TestDisplay display_;
  std::unique_ptr<TestWindow> window_;
  int width_, height_;
  std::vector<xcb_pixmap_t> pictures_;
  xcb_gcontext_t gc_ = XCB_NONE;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;  // under mutex_
  std::thread drawer_;
};

}  // namespace orvalith::testing
