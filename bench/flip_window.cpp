// A managed window that flips between black and white at irregular times, for glass-to-glass
// measurements. Each flip is logged as "<unix time ns> dark|bright" (system clock, taken just
// before the fill request is sent, so the X server's drawing counts as latency), the same form as
// the decoded-picture logs of orvalith-client --flip-log and flip_reader.
//
// --motion flips (default): the whole client area flips and nothing else changes in between.
// --motion full: a page of text-like marks scrolls over the whole area at --fps (default 72)
// and only a square in the centre flips: every frame changes everywhere, as in a video or a
// fast scroll.
//
// flip_window --title T --width W --height H --seconds N --log FILE --ready FILE
// The ready file receives "X Y" (the client area's origin on the root window) once the window
// is mapped; flipping starts --settle seconds (default 3) later.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "../tests/media/x11_test_window.h"
#include "scrolling_page.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

int main(int argc, char** argv) {
  std::string title = "Orvalith flip", log, ready, motion = "flips";
  int width = 1280, height = 720, fps = 72;
  double seconds = 30, settle = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--title")
      title = value;
    else if (name == "--width")
      width = std::stoi(value);
    else if (name == "--height")
      height = std::stoi(value);
    else if (name == "--seconds")
      seconds = std::stod(value);
    else if (name == "--settle")
      settle = std::stod(value);
    else if (name == "--log")
      log = value;
    else if (name == "--ready")
      ready = value;
    else if (name == "--motion")
      motion = value;
    else if (name == "--fps")
      fps = std::stoi(value);
    else {
      std::fprintf(stderr, "flip_window: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (log.empty() || ready.empty() || (motion != "flips" && motion != "full") || fps <= 0) {
    std::fprintf(stderr,
                 "flip_window: --log and --ready are required; --motion is flips or full\n");
    return 2;
  }
  const bool full = motion == "full";
  try {
    using namespace orvalith::testing;
    using Clock = std::chrono::steady_clock;
    TestDisplay display;
    TestWindow window(display, {.title = title,
                                .wmClass = "orvalith-flip",
                                .width = width,
                                .height = height,
                                .background = 0x000000});
    if (!window.waitViewable()) throw std::runtime_error("window not viewable");
    display.warpPointer(0, 0);
    window.fill(0, 0, width, height, 0x000000);
    display.sync();
    const auto [x, y] = window.rootOrigin();
    {
      std::ofstream out(ready + ".tmp");
      out << x << ' ' << y << '\n';
    }
    std::rename((ready + ".tmp").c_str(), ready.c_str());

    std::ofstream flips(log, std::ios::app);
    // Irregular gaps, so that flips fall anywhere within the 72 Hz frame interval of both
    // capturers.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapMs(150, 290);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(settle + seconds));
    auto next = Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settle));
    // In full motion the square is a quarter of each side, so that the readers' centre pixel
    // is well inside it.
    const int squareWidth = full ? width / 4 : width, squareHeight = full ? height / 4 : height;
    const int squareX = (width - squareWidth) / 2, squareY = (height - squareHeight) / 2;
    std::optional<orvalith::bench::ScrollingPage> page;
    if (full) page.emplace(display, window.id(), width, height);
    const auto frameInterval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto nextFrame = Clock::now();
    int frame = 0;
    bool bright = false;
    const xcb_rectangle_t square{
        static_cast<std::int16_t>(squareX), static_cast<std::int16_t>(squareY),
        static_cast<std::uint16_t>(squareWidth), static_cast<std::uint16_t>(squareHeight)};
    const auto drawSquare = [&] {
      window.fill(squareX, squareY, squareWidth, squareHeight, bright ? 0xFFFFFF : 0x000000);
    };
    while (next < end) {
      if (page && nextFrame < next) {
        std::this_thread::sleep_until(nextFrame);
        page->draw(frame++, square);
        // Behind by more than a frame (a busy machine): go on from now rather than catch up.
        nextFrame = std::max(nextFrame + frameInterval, Clock::now() - frameInterval);
        continue;
      }
      std::this_thread::sleep_until(next);
      bright = !bright;
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      drawSquare();
      flips << now.count() << (bright ? " bright\n" : " dark\n") << std::flush;
      next += std::chrono::milliseconds(gapMs(random));
    }
    // Stay mapped a little so that the consumers see the last flip and can stop on their own.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flip_window: %s\n", error.what());
    return 1;
  }
  return 0;
}
