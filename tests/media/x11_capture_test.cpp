// Window listing, capture and permissions against the real X server in $DISPLAY (Xvfb with a
// window manager), with windows the test creates and draws itself.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include "app/permissions.h"
#include "engine/window_listing.h"
#include "log_lines.h"
#include "media/window_capture.h"
#include "media/window_enumerator.h"
#include "platform/x11/x11_input_injection_probe.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "support/main_thread.h"
#include "x11_test_window.h"

// Window specs name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvalith {
namespace {

using testing::LogLines;
using testing::TestDisplay;
using testing::TestWindow;
using testing::waitUntil;
using testing::WindowSpec;

constexpr std::uint32_t kOtherPid = 4242;

// Decodes standard Base64 by shifting 6 bits per character into an accumulator and emitting a byte
// whenever 8 or more bits are pending. It stops at the first character outside the alphabet, so
// '=' padding ends the loop and any leftover partial bits are dropped. For example, "QQ==" gives
// 16, then 16<<6|16 = 1040 with 12 bits pending, which emits 1040>>4 = 65 and stops at '='.
std::vector<std::uint8_t> decodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;
    // Unsigned wraparound only discards high bits. No output byte uses them, because at most 12
    // bits are pending after the add.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads a PNG through libpng's simplified API, converted to 8-bit RGBA, with 4 bytes per pixel
// row-major. On either failure it returns width and height 0 and empty pixels, so callers' size
// checks fail instead of indexing into nothing.
DecodedPng decodePng(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  DecodedPng result;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return result;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE is only correct after the format is set to RGBA. It then gives width*height*4
  // bytes. A row stride of 0 below means rows are packed with no gap.
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) return {};
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  return result;
}

// _NET_WM_ICON values: a 16x16 blue image and an 80x80 one, red with a green top-left quarter.
std::vector<std::uint32_t> testIcon() {
  // _NET_WM_ICON layout: width, height, then width*height ARGB pixels, repeated per image. That
  // makes 2+256 values for the first image and 2+6400 for the second.
  std::vector<std::uint32_t> values = {16, 16};
  values.insert(values.end(), 16 * 16, 0xFF0000FF);
  values.push_back(80);
  values.push_back(80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) values.push_back(x < 40 && y < 40 ? 0xFF00FF00 : 0xFFFF0000);
  }
  return values;
}

// Member order matters: display_ opens the connection first, and enumerator_ is built from
// service_, so service_ must be declared before it.
class X11Test : public ::testing::Test {
 protected:
  TestDisplay display_;
  std::shared_ptr<X11ScreenCaptureService> service_ = X11ScreenCaptureService::create();
  WindowEnumerator enumerator_{service_};
};

// Ten windows, of which only three should pass the enumerator. One is 51x51 with an icon. One has
// only a Latin-1 legacy title. One belongs to the parent process. The rest are dropped for a side
// of 50, an empty title, a dock or splash type, this process's pid, or the host's own class.
TEST_F(X11Test, EnumerateListsApplicationWindowsOnly) {
  const auto ownPid = static_cast<std::uint32_t>(getpid());
  const auto parentPid = static_cast<std::uint32_t>(getppid());
  std::vector<std::unique_ptr<TestWindow>> windows;
  const WindowSpec specs[] = {
      {.title = "orv-listed",
       .wmClass = "OrvTestA",
       .pid = kOtherPid,
       .x = 100,
       .y = 100,
       .width = 51,
       .height = 51,
       .icon = testIcon()},
      {.title = "orv-narrow",
       .wmClass = "OrvTestA",
       .pid = kOtherPid,
       .x = 200,
       .width = 50,
       .height = 200},
      {.title = "orv-short",
       .wmClass = "OrvTestA",
       .pid = kOtherPid,
       .x = 300,
       .width = 200,
       .height = 50},
      {.title = "", .wmClass = "OrvTestA", .pid = kOtherPid, .x = 400},
      {.title = "orv-dock",
       .wmClass = "OrvTestA",
       .pid = kOtherPid,
       .x = 500,
       .type = "_NET_WM_WINDOW_TYPE_DOCK"},
      {.title = "orv-tooltip",
       .wmClass = "OrvTestA",
       .pid = kOtherPid,
       .x = 600,
       .type = "_NET_WM_WINDOW_TYPE_SPLASH"},
      {.title = "orv-own-pid", .wmClass = "Other", .pid = ownPid, .x = 700},
      {.title = "orv-own-class", .wmClass = "OrvalithHost", .pid = kOtherPid, .x = 800},
      {.legacyTitle = "orv-l\xe9gacy", .x = 900, .y = 300},
      {.title = "orv-by-process", .pid = parentPid, .x = 1000, .y = 300},
  };
  // Windows are kept in specs order, so windows[0] is "orv-listed" and windows[4] is the dock.
  for (const WindowSpec& spec : specs) {
    windows.push_back(std::make_unique<TestWindow>(display_, spec));
  }
  for (auto& window : windows) ASSERT_TRUE(window->waitViewable());

  std::vector<WindowInfo> listed;
  // Listing can lag the map. The poll stops once three "orv-" windows show up, and the exact set
  // check below then catches any extra or wrong ones.
  ASSERT_TRUE(waitUntil([&] {
    listed.clear();
    for (WindowInfo& info : describeWindows(enumerator_.capturableWindows(), *service_)) {
      if (info.title.starts_with("orv-")) listed.push_back(std::move(info));
    }
    return listed.size() >= 3;
  }));
  std::set<std::string> titles;
  for (const WindowInfo& info : listed) titles.insert(info.title);
  // The Latin-1 byte 0xE9 in the legacy title must come back as its UTF-8 encoding C3 A9.
  EXPECT_EQ(titles, (std::set<std::string>{"orv-listed", "orv-l\xc3\xa9gacy", "orv-by-process"}));

  for (const WindowInfo& info : listed) {
    if (info.title == "orv-listed") {
      EXPECT_EQ(info.id, windows[0]->id());
      EXPECT_EQ(info.className, "OrvTestA");
      EXPECT_EQ(info.processName, "OrvTestA");
      const auto [x, y] = windows[0]->rootOrigin();
      // The reported position is the client window's origin on the root, not the window manager
      // frame's, and the size is the requested 51x51.
      EXPECT_EQ(std::make_tuple(info.x, info.y, info.width, info.height),
                std::make_tuple(x, y, 51, 51));
      EXPECT_TRUE(info.isVisible);
      EXPECT_FALSE(info.isMinimized);
      // The icon arrives as Base64 PNG. The 64x64 size shows it was rescaled rather than passed
      // through at either source size.
      const DecodedPng icon = decodePng(decodeBase64(info.iconBase64));
      ASSERT_EQ(icon.width, 64);
      ASSERT_EQ(icon.height, 64);
      auto pixel = [&](int px, int py) {
        // Four bytes per pixel in RGBA order, so the tuples below read as (red, green, blue,
        // alpha).
        const std::uint8_t* p = &icon.rgba[(py * 64 + px) * 4];
        return std::make_tuple(p[0], p[1], p[2], p[3]);
      };
      // The 80x80 image was chosen (the 16x16 one is blue) and scaled with its layout intact.
      EXPECT_EQ(pixel(10, 10), std::make_tuple(0, 255, 0, 255));
      // (50,50) lies outside the green quarter: 40 of 80 source pixels scale to 32 of 64, so green
      // ends before x or y reaches 32.
      EXPECT_EQ(pixel(50, 50), std::make_tuple(255, 0, 0, 255));
    } else if (info.title == "orv-by-process") {
      // The process name comes from the kernel's short command name of the owning pid. This window
      // sets no WM_CLASS, so className stays empty.
      std::ifstream comm("/proc/" + std::to_string(parentPid) + "/comm");
      std::string name;
      std::getline(comm, name);
      EXPECT_EQ(info.processName, name);
      EXPECT_EQ(info.className, "");
    } else {
      // Only the legacy-title window reaches here. It set neither class nor pid, so both names are
      // empty.
      EXPECT_EQ(info.processName, "");
      EXPECT_EQ(info.className, "");
    }
  }

  // The service lists every window, the dock as such; the enumerator leaves it out.
  auto hasDock = [&](const std::vector<DesktopWindow>& listed) {
    // Returns true only if the dock window is present and typed as a dock. A missing dock yields
    // false, the same as a mistyped one.
    for (const DesktopWindow& window : listed) {
      if (window.windowId == windows[4]->id()) return window.windowType == WindowType::dock;
    }
    return false;
  };
  EXPECT_FALSE(hasDock(enumerator_.capturableWindows()));
  const DesktopContent all = service_->desktopContent();
  EXPECT_TRUE(hasDock(all.windows));
  ASSERT_FALSE(all.displays.empty());
  // The first display covers the whole X screen.
  EXPECT_EQ(all.displays[0].frame.width, display_.screen()->width_in_pixels);
  EXPECT_EQ(all.displays[0].frame.height, display_.screen()->height_in_pixels);
}

// Lookup by id works for a window that was never mapped, which the capturable list excludes. It
// returns nothing once the id no longer exists.
TEST_F(X11Test, FindDesktopWindowFindsUnmappedWindowsAndNoneForMissingIds) {
  TestWindow hidden(display_, {.title = "orv-unmapped",
                               .wmClass = "OrvTestB",
                               .pid = kOtherPid,
                               .width = 300,
                               .height = 200,
                               .map = false});
  const std::optional<DesktopWindow> found = enumerator_.findDesktopWindow(hidden.id());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "orv-unmapped");
  EXPECT_FALSE(found->isOnScreen);
  ASSERT_TRUE(found->application);
  // Equality here checks the application's class name, process name and pid together: the pid
  // matches kOtherPid, and the class is repeated as the process name.
  EXPECT_EQ(*found->application, (WindowApplication{"OrvTestB", "OrvTestB", 4242}));
  EXPECT_EQ(found->frame.width, 300);
  for (const DesktopWindow& listed : enumerator_.capturableWindows()) {
    EXPECT_NE(listed.windowId, hidden.id());
  }

  xcb_window_t goneId;
  {
    // The scope destroys the window at the closing brace, so goneId names a window the server no
    // longer has.
    TestWindow gone(display_, {.title = "orv-gone", .map = false});
    goneId = gone.id();
  }
  EXPECT_FALSE(enumerator_.findDesktopWindow(goneId));
}

// Now on the clock frames are stamped with.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frames as the hook saw them, copied out of the pooled buffers.
struct FrameLog {
  struct Frame {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint32_t> pixels;
    double time = 0;  // when it was read: seconds of the monotonic clock
    // 0 outside the frame (also for the empty frame before the first one arrived).
    std::uint32_t at(int x, int y) const {
      if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return 0;
      return pixels[static_cast<std::size_t>(y) * width + x];
    }
  };

  // Copies row by row because a buffer row may be longer than width pixels. Only the first width
  // values of each row are taken. The copy happens before the lock, so the capture thread holds
  // the mutex only for the push.
  void add(const PixelBuffer& buffer, std::uint32_t width, std::uint32_t height, double time) {
    Frame frame{width, height, {}, time};
    frame.pixels.reserve(width * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(buffer.row(static_cast<int>(y)));
      frame.pixels.insert(frame.pixels.end(), row, row + width);
    }
    std::lock_guard lock(mutex);
    frames.push_back(std::move(frame));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // The newest frame; an empty one before any arrived.
  Frame last() {
    std::lock_guard lock(mutex);
    // Returns a copy, so tests can inspect a frame without holding the mutex while the capture
    // thread keeps appending.
    return frames.empty() ? Frame{0, 0, {}} : frames.back();
  }

  std::mutex mutex;
  std::vector<Frame> frames;
};

class X11CaptureTest : public X11Test {
 protected:
  // Warps the pointer to the bottom-right pixel of the screen, which lies outside every test
  // window, so no cursor shows up in frames by accident.
  void SetUp() override {
    // Keep the pointer off the test windows unless a test moves it there.
    display_.warpPointer(display_.screen()->width_in_pixels - 1,
                         display_.screen()->height_in_pixels - 1);
  }

  // Waits for the window to be found and on screen before building the capture. If the wait times
  // out, the EXPECT records a failure and a default record is used, so the test goes on and fails
  // later, not here.
  std::unique_ptr<WindowCapture> captureOf(TestWindow& window) {
    std::optional<DesktopWindow> record;
    EXPECT_TRUE(waitUntil([&] {
      return (record = enumerator_.findDesktopWindow(window.id())) && record->isOnScreen;
    }));
    auto capture = std::make_unique<WindowCapture>(service_, record.value_or(DesktopWindow{}), 1);
    // Holding on to a few frames, as an encoder queue does, makes the capture rotate through
    // its pool, so every read must bring an older buffer up to date.
    capture->onFrame = [this](const std::shared_ptr<PixelBuffer>& buffer, std::uint32_t width,
                              std::uint32_t height, double time) {
      frames_.add(*buffer, width, height, time);
      held_.push_back(buffer);
      // Keeping three of the capture's buffers alive forces it to hand out others from its pool.
      if (held_.size() > 3) held_.pop_front();
    };
    return capture;
  }

  FrameLog frames_;
  std::deque<std::shared_ptr<PixelBuffer>> held_;  // capture thread only
};

// Covers reading pixels hidden under another window, a refresh after a move, the absence of frames
// while idle, and the start/stop log lines.
TEST_F(X11CaptureTest, DeliversDrawnPixelsWhileCoveredAndNothingWhenIdle) {
  TestWindow window(display_, {.title = "orv-capture",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 320,
                               .height = 240});
  ASSERT_TRUE(window.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  std::atomic<int> reportedX = -1;
  capture->onWindowFrame = [&](const Rect& frame) { reportedX = static_cast<int>(frame.x); };
  LogLines log;
  capture->startCapture(60);
  capture->startCapture(60);  // changes nothing
  // The second startCapture must not log a second start.
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture started"), 1u);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; })) << "the first frame always comes";

  // Cover the left half, then draw four quadrants underneath.
  const auto [x, y] = window.rootOrigin();
  // Override-redirect keeps the window manager from placing or decorating the cover, so it lands
  // exactly over the left half of the window.
  TestWindow cover(display_, {.x = x,
                              .y = y,
                              .width = 160,
                              .height = 240,
                              .overrideRedirect = true,
                              .background = 0xFFFFFF});
  ASSERT_TRUE(cover.waitViewable());
  const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  window.fill(0, 0, 160, 120, colours[0]);
  window.fill(160, 0, 160, 120, colours[1]);
  window.fill(0, 120, 160, 120, colours[2]);
  window.fill(160, 120, 160, 120, colours[3]);
  auto expected = [&](int px, int py) {
    // Picks the quadrant colour and adds opaque alpha. For example, (200,50) is top row (0) and
    // right column (+1), giving index 1, which expects 0xFF00FF00.
    return 0xFF000000 | colours[(py < 120 ? 0 : 2) + (px < 160 ? 0 : 1)];
  };
  auto matchesDrawing = [&](const FrameLog::Frame& frame) {
    for (int py = 0; py < 240; ++py) {
      for (int px = 0; px < 320; ++px) {
        if (frame.at(px, py) != expected(px, py)) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(waitUntil([&] { return matchesDrawing(frames_.last()); }));
  EXPECT_EQ(frames_.last().width, 320u);
  EXPECT_EQ(frames_.last().height, 240u);

  // The drawing may still owe a frame for damage the server reported in several parts. Every
  // event it caused reaches the capture before the one of a move made after it: once the capture
  // reports the move, a refresh asked for from then on takes in whatever it still owed.
  window.moveTo(x + 8, y);
  ASSERT_TRUE(waitUntil([&] { return window.rootOrigin().first != x; }));
  const int movedX = window.rootOrigin().first;
  // Waiting for the capture's own report of the move, not just the server's, is the ordering point
  // the comment above relies on.
  ASSERT_TRUE(waitUntil([&] { return reportedX == movedX; }));
  const double refreshAsked = monotonicSeconds();
  capture->requestRefresh();
  // Only a frame stamped after the request counts, so an older frame still in the log cannot
  // satisfy the wait.
  ASSERT_TRUE(waitUntil([&] { return frames_.last().time >= refreshAsked; }));
  EXPECT_TRUE(matchesDrawing(frames_.last()));

  // Unchanged content brings nothing: the next drawing is the next frame.
  const std::size_t settled = frames_.size();
  window.fill(0, 0, 320, 240, 0x123456);
  ASSERT_TRUE(waitUntil([&] { return frames_.last().at(10, 10) == 0xFF123456; }));
  // Exactly one frame must follow the fill. A second frame would mean the capture produced output
  // with no new damage.
  EXPECT_EQ(frames_.size(), settled + 1) << "a frame came while nothing changed";
  EXPECT_EQ(frames_.last().at(319, 239), 0xFF123456u);

  capture->stopCapture();
  EXPECT_FALSE(capture->isCapturing());
  // Stopping logs exactly once, and the window variant of the message is expected.
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture stopped: window"), 1u);
}

TEST_F(X11CaptureTest, ContinuousDrawingIsCappedAtTheFrameRate) {
  TestWindow window(display_, {.title = "orv-rate",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 160,
                               .height = 120});
  ASSERT_TRUE(window.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  std::mutex mutex;
  std::vector<double> times;
  // Replaces the handler captureOf installed, so frames_ stays empty in this test and only the
  // timestamps are kept.
  capture->onFrame = [&](const std::shared_ptr<PixelBuffer>&, std::uint32_t, std::uint32_t,
                         double time) {
    std::lock_guard lock(mutex);
    times.push_back(time);
  };
  capture->startCapture(20);
  for (int i = 0; i < 80; ++i) {  // a change every 5 ms, for about 400 ms
    // The colour changes on every step, so each fill is new damage. The capture gets more change
    // than 20 fps can carry and must space frames at least 50 ms apart.
    window.fill(0, 0, 160, 120, static_cast<std::uint32_t>(i * 0x030201));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  capture->stopCapture();
  std::lock_guard lock(mutex);
  ASSERT_GE(times.size(), 3u) << "damage keeps frames coming";
  for (std::size_t i = 1; i < times.size(); ++i) {
    // The 1e-6 tolerance absorbs floating-point rounding in the timestamps, not real jitter.
    EXPECT_GE(times[i] - times[i - 1], 1.0 / 20 - 1e-6) << "frame " << i;
  }
}

TEST_F(X11CaptureTest, CapturesDrawingInChildWindows) {
  // Toolkits with native child widgets draw into subwindows of the top-level window.
  TestWindow window(display_, {.title = "orv-parent",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 200,
                               .height = 100,
                               .background = 0x000080});
  ASSERT_TRUE(window.waitViewable());
  // The child covers x 50..89 and y 20..49 of the parent. The probes below hit its corners from
  // inside and the parent just outside them.
  TestWindow child(display_, {.x = 50, .y = 20, .width = 40, .height = 30, .parent = window.id()});
  ASSERT_TRUE(child.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  capture->startCapture(60);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; }));
  child.fill(0, 0, 40, 30, 0xFFFF00);
  // (60,30) lies inside the child, so the wait ends once the child's drawing reaches a frame.
  ASSERT_TRUE(waitUntil([&] { return frames_.last().at(60, 30) == 0xFFFFFF00; }));
  const FrameLog::Frame frame = frames_.last();
  EXPECT_EQ(frame.at(50, 20), 0xFFFFFF00u);
  EXPECT_EQ(frame.at(89, 49), 0xFFFFFF00u);
  EXPECT_EQ(frame.at(49, 20), 0xFF000080u);
  EXPECT_EQ(frame.at(90, 49), 0xFF000080u);
}

TEST_F(X11CaptureTest, MinimisedWindowPausesAndResumes) {
  TestWindow window(display_, {.title = "orv-minimise",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 120,
                               .height = 80});
  ASSERT_TRUE(window.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  capture->startCapture(60);
  window.fill(0, 0, 120, 80, 0xFF0000);
  ASSERT_TRUE(waitUntil([&] { return frames_.last().at(60, 40) == 0xFFFF0000; }));

  // Iconify through the window manager (ICCCM WM_CHANGE_STATE, IconicState).
  xcb_client_message_event_t iconify{};
  iconify.response_type = XCB_CLIENT_MESSAGE;
  iconify.format = 32;
  iconify.window = window.id();
  iconify.type = display_.atom("WM_CHANGE_STATE");
  // The value 3 is ICCCM's IconicState. The message goes to the root with substructure redirect
  // and notify masks so that the window manager receives it.
  iconify.data.data32[0] = 3;
  xcb_send_event(display_.get(), 0, display_.screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&iconify));
  display_.sync();
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<DesktopWindow> record = enumerator_.findDesktopWindow(window.id());
    return record && !record->isOnScreen;
  }));
  // Going off screen pauses the capture but does not stop it.
  EXPECT_TRUE(capture->isCapturing());

  xcb_map_window(display_.get(), window.id());  // asks the window manager to restore it
  display_.sync();
  ASSERT_TRUE(window.waitViewable());
  window.fill(0, 0, 120, 80, 0x00FF00);
  ASSERT_TRUE(waitUntil([&] { return frames_.last().at(60, 40) == 0xFF00FF00; }));
  EXPECT_EQ(frames_.last().at(0, 0), 0xFF00FF00u);
}

// A window whose size changed no longer fits the capture's frames: they wait (the stream
// restarts its capture at the new size) rather than show the window cut or padded, and come again
// once it fits.
TEST_F(X11CaptureTest, FramesWaitWhileTheWindowHasAnotherSize) {
  TestWindow window(display_, {.title = "orv-resize",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 200,
                               .height = 100,
                               .background = 0x00FF00});
  ASSERT_TRUE(window.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  capture->startCapture(60);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; }));

  // Each other size is drawn red and synced, so any frame taken at a wrong size would show red at
  // (0,0).
  for (const auto& [width, height] : {std::pair{100, 50}, std::pair{300, 150}}) {
    window.resize(width, height);
    ASSERT_TRUE(window.waitSize(width, height));
    window.fill(0, 0, width, height, 0xFF0000);
    display_.sync();
  }
  // The fence: back at the captured size, the next picture drawn is the next frame.
  window.resize(200, 100);
  ASSERT_TRUE(window.waitSize(200, 100));
  window.fill(0, 0, 200, 100, 0x0000FF);
  ASSERT_TRUE(waitUntil([&] { return frames_.last().at(199, 99) == 0xFF0000FF; }));
  // Held to the end of the test so the loop reads frames_ while the capture thread cannot append.
  std::lock_guard lock(frames_.mutex);
  for (const FrameLog::Frame& frame : frames_.frames) {
    EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(200u, 100u));
    EXPECT_NE(frame.at(0, 0), 0xFFFF0000u) << "a frame showed the window at another size";
  }
}

TEST_F(X11CaptureTest, ReportsWhereTheWindowIsWhenItStartsAndWhenItMovesOrResizes) {
  TestWindow window(display_, {.title = "orv-moving",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 200,
                               .height = 100});
  ASSERT_TRUE(window.waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  std::mutex mutex;
  std::vector<Rect> reported;
  capture->onWindowFrame = [&](const Rect& frame) {
    std::lock_guard lock(mutex);
    reported.push_back(frame);
  };
  const auto lastReported = [&] {
    std::lock_guard lock(mutex);
    return reported.empty() ? Rect{} : reported.back();
  };
  const auto here = [&](int width, int height) {
    const auto [x, y] = window.rootOrigin();
    return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                static_cast<double>(height)};
  };
  capture->startCapture(60);
  // The capture reports the window's place as soon as it starts, before any move.
  ASSERT_TRUE(waitUntil([&] { return lastReported() == here(200, 100); }));

  // The window manager moves its frame, not the window inside it.
  window.moveTo(500, 400);
  ASSERT_TRUE(waitUntil([&] { return window.rootOrigin().first != 300; }));
  // The position the capture reports is the window's own origin, read after the window manager has
  // moved its frame.
  EXPECT_TRUE(waitUntil([&] { return lastReported() == here(200, 100); }));

  window.resize(260, 120);
  ASSERT_TRUE(window.waitSize(260, 120));
  EXPECT_TRUE(waitUntil([&] { return lastReported() == here(260, 120); }));
  capture->stopCapture();
  std::lock_guard lock(mutex);
  for (std::size_t i = 1; i < reported.size(); ++i) {
    // Consecutive reports must differ. A repeat would mean an unchanged frame was reported.
    EXPECT_NE(reported[i], reported[i - 1]) << "only changes are reported";
  }
}

TEST_F(X11CaptureTest, DrawsTheCursorOverTheWindow) {
  TestWindow window(display_, {.title = "orv-cursor",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 200,
                               .height = 200,
                               .background = 0x123456});
  ASSERT_TRUE(window.waitViewable());
  window.fill(0, 0, 200, 200, 0x123456);
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  capture->startCapture(60);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; }));
  // Counts pixels unlike the background. Any non-zero count means something other than the window,
  // such as the cursor, was drawn into the frame.
  auto differs = [](const FrameLog::Frame& frame) {
    return std::count_if(frame.pixels.begin(), frame.pixels.end(),
                         [](std::uint32_t p) { return p != 0xFF123456; });
  };
  EXPECT_EQ(differs(frames_.last()), 0);

  const auto [x, y] = window.rootOrigin();
  display_.warpPointer(x + 100, y + 100);
  const std::size_t before = frames_.size();
  capture->requestRefresh();
  ASSERT_TRUE(waitUntil([&] { return frames_.size() > before; }));
  // More than 10 differing pixels is taken as the cursor drawn at the pointer in the middle of the
  // window.
  EXPECT_GT(differs(frames_.last()), 10);

  // Pointer gone: no frame, whichever pool buffer it reuses, may keep a trace of the cursor.
  display_.warpPointer(display_.screen()->width_in_pixels - 1,
                       display_.screen()->height_in_pixels - 1);
  // Eight refreshes while three buffers are held cycle through the pool, so a buffer that once
  // held the cursor gets reused and must come back clean.
  for (int i = 0; i < 8; ++i) {
    const std::size_t count = frames_.size();
    capture->requestRefresh();
    ASSERT_TRUE(waitUntil([&] { return frames_.size() > count; }));
    EXPECT_EQ(differs(frames_.last()), 0) << "refresh " << i;
  }
}

TEST_F(X11CaptureTest, PointerMovedOrWarpedOverAnIdleWindowBringsFramesThatShowIt) {
  TestWindow window(display_, {.title = "orv-pointer",
                               .wmClass = "OrvTestC",
                               .x = 300,
                               .y = 200,
                               .width = 200,
                               .height = 200,
                               .background = 0x123456});
  ASSERT_TRUE(window.waitViewable());
  window.fill(0, 0, 200, 200, 0x123456);
  const auto [x, y] = window.rootOrigin();
  display_.movePointer(x - 150, y + 100);  // beside the window, out of the picture
  std::unique_ptr<WindowCapture> capture = captureOf(window);
  capture->startCapture(60);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; }));
  // The cursor's pixels: those that differ from the window's colour, and where they are.
  const auto cursorBox = [](const FrameLog::Frame& frame) {
    // 1<<20 is larger than any frame coordinate, so left and top stay at it when no pixel differs.
    int count = 0, left = 1 << 20, top = 1 << 20;
    for (int py = 0; py < static_cast<int>(frame.height); ++py) {
      for (int px = 0; px < static_cast<int>(frame.width); ++px) {
        if (frame.at(px, py) == 0xFF123456) continue;
        ++count;
        left = std::min(left, px);
        top = std::min(top, py);
      }
    }
    return std::tuple{count, left, top};
  };
  // Waits until a frame without the cursor is the newest, since the pointer was moved beside the
  // window before the capture started.
  ASSERT_TRUE(waitUntil([&] { return std::get<0>(cursorBox(frames_.last())) == 0; }));

  // Motion alone, no drawing: each move brings a frame with the cursor where the pointer is. A
  // warp (as a client or the host before a scroll makes) sends no motion event, and must too.
  struct Step {
    int px, py;
    bool warp;
  };
  const auto place = [&](const Step& step) {
    if (step.warp) {
      display_.warpPointer(x + step.px, y + step.py);
    } else {
      display_.movePointer(x + step.px, y + step.py);
    }
  };
  const Step steps[] = {{60, 50, false}, {140, 120, false}, {90, 30, true}, {30, 140, true}};
  for (const Step& step : steps) {
    const std::size_t before = frames_.size();
    place(step);
    ASSERT_TRUE(waitUntil([&] { return frames_.size() > before; }))
        << step.px << "," << step.py << (step.warp ? " warped" : " moved");
    ASSERT_TRUE(waitUntil([&] {
      const auto [count, left, top] = cursorBox(frames_.last());
      // The top-left of the differing pixels must lie within 16 pixels of where the pointer was
      // placed, relative to the window.
      return count > 10 && std::abs(left - step.px) <= 16 && std::abs(top - step.py) <= 16;
    })) << step.px
        << "," << step.py << (step.warp ? " warped" : " moved");
  }

  // Leaving brings one more frame, without the cursor, whether moved or warped away.
  for (const Step& away : {Step{500, 100, false}, Step{-150, 100, true}}) {
    // First places the cursor at the centre by the same means, so leaving always starts from a
    // frame that shows it.
    place({100, 100, away.warp});
    ASSERT_TRUE(waitUntil([&] { return std::get<0>(cursorBox(frames_.last())) > 10; }));
    place(away);
    EXPECT_TRUE(waitUntil([&] { return std::get<0>(cursorBox(frames_.last())) == 0; }))
        << (away.warp ? "warped" : "moved") << " away";
  }
  capture->stopCapture();
}

TEST_F(X11CaptureTest, ClosedWindowEndsTheStreamWithAnError) {
  auto window = std::make_unique<TestWindow>(
      display_, WindowSpec{.title = "orv-closing", .wmClass = "OrvTestC", .x = 300, .y = 200});
  ASSERT_TRUE(window->waitViewable());
  std::unique_ptr<WindowCapture> capture = captureOf(*window);
  const std::uint32_t id = window->id();
  std::mutex mutex;
  std::vector<CaptureError::Code> errors;
  capture->onError = [&](const CaptureError& error) {
    std::lock_guard lock(mutex);
    errors.push_back(error.code());
  };
  LogLines log;
  capture->startCapture(30);
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 1; }));
  // Destroying the window during capture must produce exactly one windowClosed error. The capture
  // then stops on its own and logs the error line once.
  window.reset();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return !errors.empty();
  }));
  EXPECT_EQ(errors, std::vector<CaptureError::Code>{CaptureError::Code::windowClosed});
  EXPECT_FALSE(capture->isCapturing());
  EXPECT_EQ(log.countContaining(LogLevel::error, "Stream stopped with error: Window " +
                                                     std::to_string(id) + " was closed"),
            1u);
}

TEST_F(X11CaptureTest, StartFailsForAMissingWindowAndStopWithoutStartDoesNothing) {
  // The record carries a stale id; the 100x100 frame only gives it a size, as a listed window
  // would have.
  DesktopWindow missing;
  {
    TestWindow gone(display_, {.title = "orv-gone", .map = false});
    missing.windowId = gone.id();
  }
  missing.frame = {0, 0, 100, 100};
  WindowCapture capture(service_, missing, 1);
  LogLines log;
  // Stopping a capture that never started must not log a stop.
  capture.stopCapture();
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture stopped"), 0u);
  try {
    capture.startCapture(30);
    ADD_FAILURE() << "expected a CaptureError";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.code(), CaptureError::Code::windowNotFound);
  }
  EXPECT_FALSE(capture.isCapturing());
}

TEST_F(X11Test, PermissionsTellWhatThisDesktopAllows) {
  boost::asio::io_context io;
  // Permission checks run on the pool and post their results back to the main thread, so io must
  // run before the answers can be read.
  MainThread::install(io.get_executor());
  {
    BlockingPool pool{1};
    Permissions here(
        service_, [probe = std::make_shared<x11::InputInjectionProbe>()] { return (*probe)(); },
        pool);
    here.checkCapture();
    here.checkInputInjection();
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(here.canCapture());
    EXPECT_TRUE(here.canInjectInput());

    // ":987" is a display that the test expects no X server to serve, so both checks must fail and
    // their hints must name the cause.
    Permissions nowhere(
        X11ScreenCaptureService::create(":987"),
        [probe = std::make_shared<x11::InputInjectionProbe>(":987")] { return (*probe)(); }, pool);
    nowhere.checkCapture();
    nowhere.checkInputInjection();
    // run_for returned when io ran out of work, which leaves it stopped; restart is needed before
    // it will run again.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    EXPECT_FALSE(nowhere.canCapture());
    EXPECT_FALSE(nowhere.canInjectInput());
    EXPECT_NE(nowhere.captureHint().find("cannot open display \":987\""), std::string::npos);
    EXPECT_NE(nowhere.inputHint().find("X11 session"), std::string::npos);
  }
  // The pool and both Permissions objects were destroyed at the closing brace above, before the
  // main thread executor is removed.
  MainThread::uninstall();
}

}  // namespace
}  // namespace orvalith
