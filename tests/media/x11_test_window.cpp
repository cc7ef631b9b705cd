/*
 * Gives X11 tests their own xcb connection and windows that they create, draw into and move, and
 * checks the results by polling the server. TestDisplay opens the connection from DISPLAY and
 * picks the screen that xcb_connect reports. It also offers atom lookup, pointer moves and a
 * round-trip sync. TestWindow holds the display by reference, so the display must outlive every
 * window made on it. Each changing call ends with sync. Results that a window manager decides are
 * awaited by polling with waitViewable, waitSize or waitUntil.
 */
#include "x11_test_window.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_waiter.h"

namespace orvalith::testing {

TestDisplay::TestDisplay() {
  // The check comes first so that a missing display fails with this message rather than with a
  // connection error.
  if (!std::getenv("DISPLAY")) throw std::runtime_error("DISPLAY is not set: start Xvfb first");
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns a connection object even when it fails, so it is released here; the
  // destructor does not run when a constructor throws.
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to DISPLAY");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // xcb_connect stores the screen number named in DISPLAY, and the roots iterator is stepped that
  // many times to reach that screen.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

TestDisplay::~TestDisplay() { xcb_disconnect(connection_); }

xcb_atom_t TestDisplay::atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
  // only_if_exists is 0, so the server creates the atom if it has none by that name. A failed
  // request yields XCB_NONE.
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

void TestDisplay::warpPointer(int x, int y) {
  // There is no source window and the destination is the root, so (x, y) is an absolute root
  // position. The casts truncate values outside the 16-bit range.
  xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                   static_cast<std::int16_t>(y));
  sync();
}

void TestDisplay::movePointer(int x, int y) {
  // Detail 0 makes the fake motion absolute, so (x, y) is a root position, as in warpPointer.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), XCB_NONE);
  sync();
}

void TestDisplay::sync() {
  // GetInputFocus serves as a round trip: once its reply arrives, every earlier request on this
  // connection has been processed. The reply itself is discarded.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

TestWindow::TestWindow(TestDisplay& display, const WindowSpec& spec) : display_(display) {
  xcb_connection_t* c = display.get();
  window_ = xcb_generate_id(c);
  // The values follow the mask's bit order, back pixel before override-redirect, as the X protocol
  // requires.
  const std::uint32_t values[] = {spec.background, spec.overrideRedirect ? 1u : 0u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_,
                    spec.parent != XCB_NONE ? spec.parent : display.screen()->root,
                    static_cast<std::int16_t>(spec.x), static_cast<std::int16_t>(spec.y),
                    static_cast<std::uint16_t>(spec.width), static_cast<std::uint16_t>(spec.height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, display.screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  // Format 8 counts bytes and format 32 counts 32-bit items, so count is the string length or the
  // element count, never a byte size for 32-bit data.
  const auto setProperty = [&](xcb_atom_t name, xcb_atom_t type, int format, std::size_t count,
                               const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, name, type,
                        static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count), data);
  };
  if (!spec.title.empty()) {
    setProperty(display.atom("_NET_WM_NAME"), display.atom("UTF8_STRING"), 8, spec.title.size(),
                spec.title.data());
  }
  if (!spec.legacyTitle.empty()) {
    setProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, spec.legacyTitle.size(),
                spec.legacyTitle.data());
  }
  if (!spec.wmClass.empty()) {
    // WM_CLASS holds the instance and then the class, each ending in NUL. With wmClass "Term" and
    // the default instance this is 7+1+4+1 = 13 bytes. Only an empty wmClass skips the property.
    const std::string classes = spec.instance + '\0' + spec.wmClass + '\0';
    setProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, classes.size(), classes.data());
  }
  if (spec.pid != 0) {
    setProperty(display.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &spec.pid);
  }
  if (!spec.icon.empty()) {
    setProperty(display.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, spec.icon.size(),
                spec.icon.data());
  }
  if (!spec.type.empty()) {
    const xcb_atom_t type = display.atom(spec.type.c_str());
    setProperty(display.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }
  // WM_NORMAL_HINTS with user-given position and size, so the window manager puts it there.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 2;  // USPosition | USSize
  // Fields 1 to 4 of the 18-word WM_SIZE_HINTS are x, y, width and height. The other fields stay
  // zero, and no flag is set for them.
  hints[1] = static_cast<std::uint32_t>(spec.x);
  hints[2] = static_cast<std::uint32_t>(spec.y);
  hints[3] = static_cast<std::uint32_t>(spec.width);
  hints[4] = static_cast<std::uint32_t>(spec.height);
  setProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);

  gc_ = xcb_generate_id(c);
  // The GC starts with default values; fill sets its foreground before each draw.
  xcb_create_gc(c, gc_, window_, 0, nullptr);
  if (spec.map) xcb_map_window(c, window_);
  // After this sync the window exists on the server. Being mapped is not yet being viewable, which
  // is what waitViewable polls for.
  display.sync();
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::destroy() {
  // Resetting window_ to XCB_NONE makes a second call do nothing, for example the destructor
  // running after an explicit destroy.
  if (window_ == XCB_NONE) return;
  xcb_free_gc(display_.get(), gc_);
  xcb_destroy_window(display_.get(), window_);
  display_.sync();
  window_ = XCB_NONE;
}

bool TestWindow::waitViewable() {
  return waitUntil([&] {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        display_.get(), xcb_get_window_attributes(display_.get(), window_), nullptr);
    // A missing reply, for example for a window already gone, counts as not viewable. Viewable
    // also requires every ancestor to be mapped.
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  });
}

std::pair<int, int> TestWindow::rootOrigin() {
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      display_.get(),
      xcb_translate_coordinates(display_.get(), window_, display_.screen()->root, 0, 0), nullptr);
  // A failed translation yields (0, 0), which cannot be told apart from a window that really sits
  // at the root's origin.
  std::pair<int, int> origin{reply ? reply->dst_x : 0, reply ? reply->dst_y : 0};
  std::free(reply);
  return origin;
}

void TestWindow::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  // rgb is passed to the server unchanged as the foreground pixel value.
  xcb_change_gc(display_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(display_.get(), window_, gc_, 1, &rect);
  display_.sync();
}

void TestWindow::resize(int width, int height) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height)};
  // Only the request is sent here. The window manager may change or refuse it, so callers wait for
  // the outcome with waitSize.
  xcb_configure_window(display_.get(), window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  display_.sync();
}

void TestWindow::moveTo(int x, int y) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  // x and y are relative to the parent, which for a top-level window is the root.
  xcb_configure_window(display_.get(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  display_.sync();
}

bool TestWindow::waitSize(int width, int height) {
  return waitUntil([&] {
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(display_.get(), xcb_get_geometry(display_.get(), window_), nullptr);
    // This compares the server's current geometry. A missing reply counts as not done, so polling
    // continues until the timeout.
    const bool done = reply && reply->width == width && reply->height == height;
    std::free(reply);
    return done;
  });
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  // Forwards to eventually from test_waiter.h; the default timeout of five seconds comes from the
  // declaration.
  return eventually(ready, timeout);
}

}  // namespace orvalith::testing
