/*
 * Serves X11 desktop queries: desktopContent lists windows front to back together with the display
 * areas, windowIcons decodes a window's icon property, and makeStream hands a window to an
 * X11WindowStream built from the display name. Both queries hold mutex_ and get the shared
 * connection through connection(), which drops a connection that has an error and opens a new one.
 * desktopContent first gathers candidate windows from the window manager's list and the root's
 * children. It then sends every request for every candidate before reading any reply, and finally
 * filters the replies into DesktopWindow records.
 */
#include "platform/x11/x11_screen_capture_service.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <algorithm>
#include <optional>
#include <set>

#include "platform/process_name.h"
#include "platform/x11/x11_capture_connection.h"
#include "platform/x11/x11_properties.h"
#include "platform/x11/x11_window_stream.h"

namespace orvalith {

using x11::propertyCardinals;
using x11::propertyText;
using x11::readProperty;
using x11::Reply;
using x11::requestProperty;

namespace {

// The largest property we read, in 32-bit units: 16 MiB holds several 512x512 icons.
constexpr std::uint32_t kMaxPropertyLength = 1u << 22;
// Titles and class names, in 32-bit units.
constexpr std::uint32_t kMaxTextLength = 4096;

// Latin-1 code points equal their byte values, so each byte of 0x80 or more becomes a two-byte
// UTF-8 sequence: 0xE9 gives 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  // The output is at least as long as the input and at most twice as long.
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The window manager's check window, when an EWMH window manager runs. A window manager that
// died leaves the root's property behind; the check window itself then is gone or no longer
// points to itself.
xcb_window_t supportingWmWindow(x11::X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  const xcb_atom_t check = connection.atoms().netSupportingWmCheck;
  // One 32-bit unit is read; a missing property, a window that is gone or a value of another
  // format all give XCB_NONE.
  const auto read = [&](xcb_window_t window) -> xcb_window_t {
    const std::vector<std::uint32_t> values =
        propertyCardinals(readProperty(c, window, check, 1).get());
    return values.empty() ? XCB_NONE : values.front();
  };
  const xcb_window_t window = read(connection.root());
  return window != XCB_NONE && read(window) == window ? window : XCB_NONE;
}

// Holds one window's pending requests, so that all of them can be sent before any reply is
// awaited; `managed` is true for windows from the window manager's list, or for every window when
// no window manager runs.
struct WindowCookies {
  xcb_window_t window;
  bool managed;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t netWmName;
  xcb_get_property_cookie_t wmName;
  xcb_get_property_cookie_t wmClass;
  xcb_get_property_cookie_t pid;
  xcb_get_property_cookie_t state;
  xcb_get_property_cookie_t types;
};

std::vector<DisplayInfo> displays(x11::X11Connection& connection) {
  std::vector<DisplayInfo> result;
  // monitorAreas always returns at least one area, so there is always at least one display.
  for (const Rect& area : x11::monitorAreas(connection)) result.push_back(DisplayInfo{area});
  return result;
}

}  // namespace

std::shared_ptr<X11ScreenCaptureService> X11ScreenCaptureService::create(std::string displayName) {
  // The constructor is private, which std::make_shared cannot reach, so the object is built with
  // new.
  return std::shared_ptr<X11ScreenCaptureService>(
      new X11ScreenCaptureService(std::move(displayName)));
}

x11::X11Connection& X11ScreenCaptureService::connection() {
  // A connection that has broken is dropped so that the lines below open a new one.
  if (connection_ && connection_->hasError()) connection_.reset();
  if (!connection_) {
    auto connection = x11::openCaptureConnection(displayName_);
    // What a window capture needs; without it nothing here would be of use.
    const std::pair<xcb_extension_t*, const char*> required[] = {
        {&xcb_composite_id, "Composite"}, {&xcb_damage_id, "Damage"}, {&xcb_shm_id, "MIT-SHM"}};
    for (const auto& [extension, name] : required) {
      x11::requireExtension(*connection, extension, name);
    }
    // Stored only after every requirement check has returned, so a failure leaves connection_
    // empty and the next call tries again.
    connection_ = std::move(connection);
  }
  return *connection_;
}

DesktopContent X11ScreenCaptureService::desktopContent() {
  std::lock_guard lock(mutex_);
  x11::X11Connection& connection = this->connection();
  xcb_connection_t* c = connection.get();
  const x11::Atoms& atoms = connection.atoms();

  // Candidates front to back. With a window manager its client list is the truth (stacking order
  // is bottom to top); windows it does not manage (withdrawn ones) follow, never on screen.
  std::vector<std::pair<xcb_window_t, bool>> candidates;  // window, managed
  const xcb_window_t wmWindow = supportingWmWindow(connection);
  std::set<xcb_window_t> clients;
  if (wmWindow != XCB_NONE) {
    const auto stacking = x11::stackedClientList(connection);
    // No list is treated as an empty one, so every candidate then comes from the window tree.
    const std::vector<xcb_window_t> list = stacking.value_or(std::vector<xcb_window_t>{});
    // The list runs bottom to top and is walked backwards: [A, B, C] gives C, B, A. The set drops
    // a window listed twice.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (clients.insert(*it).second) candidates.emplace_back(*it, true);
    }
  }
  {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    // A null reply on a broken connection is reported as unavailable rather than as a failed read.
    if (!tree && connection.hasError()) {
      throw CaptureError(CaptureError::Code::unavailable, "Lost the connection to the X server");
    }
    if (!tree) {
      throw CaptureError(CaptureError::Code::failed, "Cannot read the X11 window tree");
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The tree lists children bottom to top, so walking backwards keeps the front-to-back order;
    // children are marked managed only when no window manager runs.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
      if (children[i] == wmWindow || clients.contains(children[i])) continue;
      candidates.emplace_back(children[i], wmWindow == XCB_NONE);
    }
  }

  // One round trip for all: send every request, then collect the replies.
  std::vector<WindowCookies> cookies;
  cookies.reserve(candidates.size());
  for (const auto& [window, managed] : candidates) {
    cookies.push_back(WindowCookies{
        window,
        managed,
        xcb_get_window_attributes(c, window),
        xcb_get_geometry(c, window),
        xcb_translate_coordinates(c, window, connection.root(), 0, 0),
        requestProperty(c, window, atoms.netWmName, kMaxTextLength),
        requestProperty(c, window, XCB_ATOM_WM_NAME, kMaxTextLength),
        requestProperty(c, window, XCB_ATOM_WM_CLASS, kMaxTextLength),
        requestProperty(c, window, atoms.netWmPid, 1),
        requestProperty(c, window, atoms.netWmState, 64),
        requestProperty(c, window, atoms.netWmWindowType, 64),
    });
  }

  DesktopContent content;
  for (const WindowCookies& w : cookies) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, w.attributes, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, w.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, w.origin, nullptr));
    // Every reply is taken before any check can skip the window, so none of a skipped window's
    // replies is left waiting in the connection.
    const auto netWmName = readProperty(c, w.netWmName);
    const auto wmName = readProperty(c, w.wmName);
    const auto wmClass = readProperty(c, w.wmClass);
    const auto pid = readProperty(c, w.pid);
    const auto state = readProperty(c, w.state);
    const auto types = readProperty(c, w.types);
    if (!attributes || !geometry || !origin) continue;  // gone since the list was read
    if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || attributes->override_redirect) {
      continue;  // menus, tooltips and other transient surfaces
    }

    DesktopWindow window;
    window.windowId = w.window;
    // The origin is where the window's (0, 0) lands in root coordinates, and the geometry's size
    // leaves out the border.
    window.frame =
        Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
             static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    // _NET_WM_NAME is taken as stored. Legacy WM_NAME of type STRING is Latin-1 and is converted,
    // and WM_NAME of any other type is kept as is.
    if (auto text = propertyText(netWmName.get())) {
      window.title = std::move(text);
    } else if (auto legacy = propertyText(wmName.get())) {
      window.title = wmName->type == XCB_ATOM_STRING ? latin1ToUtf8(*legacy) : *legacy;
    }
    const std::string className = x11::windowClassName(wmClass.get());
    const std::int32_t processId = x11::windowProcessId(pid.get());
    // Windows the window manager does not manage are kept only when they have a title or a class
    // name.
    if (!w.managed && !window.title && className.empty()) continue;  // not an application window
    if (!className.empty() || processId != 0) {
      // With no class name the second field comes from the process: class empty and PID 1234 gives
      // processName(1234).
      window.application = WindowApplication{
          className, className.empty() ? processName(processId) : className, processId};
    }

    bool hidden = false;
    // Any state atom equal to _NET_WM_STATE_HIDDEN marks the window hidden.
    for (std::uint32_t atom : propertyCardinals(state.get())) {
      hidden = hidden || atom == atoms.netWmStateHidden;
    }
    // Under a window manager, what it does not manage is not part of the desktop a user sees.
    window.isOnScreen = w.managed && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
    window.windowType = WindowType::normal;
    // The first listed type found in atoms.windowTypes wins, and its index is the WindowType
    // value, so the enum must follow that order; with no known type the window stays normal.
    for (std::uint32_t atom : propertyCardinals(types.get())) {
      auto known = std::find(atoms.windowTypes.begin(), atoms.windowTypes.end(), atom);
      if (known != atoms.windowTypes.end()) {
        window.windowType = static_cast<WindowType>(known - atoms.windowTypes.begin());
        break;
      }
    }

    content.windows.push_back(std::move(window));
  }
  // A connection broken mid-loop makes replies look like vanished windows; this turns a partial
  // list into an error.
  if (connection.hasError()) {
    throw CaptureError(CaptureError::Code::unavailable, "Lost the connection to the X server");
  }
  content.displays = displays(connection);
  return content;
}

std::vector<IconImage> X11ScreenCaptureService::windowIcons(std::uint32_t windowId) {
  std::lock_guard lock(mutex_);
  x11::X11Connection& connection = this->connection();
  xcb_connection_t* c = connection.get();
  const std::vector<std::uint32_t> values = propertyCardinals(
      readProperty(c, windowId, connection.atoms().netWmIcon, kMaxPropertyLength).get());
  // width, height, then width * height ARGB pixels; repeated once per size.
  std::vector<IconImage> icons;
  std::size_t i = 0;
  // Width and height are widened to 64 bits before multiplying. A zero side, or a pixel count
  // beyond what is left, stops the loop and keeps the icons already read.
  while (i + 2 <= values.size()) {
    const std::uint64_t width = values[i], height = values[i + 1];
    const std::uint64_t count = width * height;
    // The loop condition ensures i + 2 <= size, so this subtraction cannot wrap.
    if (width == 0 || height == 0 || count > values.size() - i - 2) break;
    IconImage icon;
    icon.width = static_cast<int>(width);
    icon.height = static_cast<int>(height);
    icon.argb.assign(values.begin() + i + 2, values.begin() + i + 2 + count);
    icons.push_back(std::move(icon));
    // [16, 16, 256 pixels, 32, 32, 1024 pixels] moves i from 0 to 258 and then to 1284, giving two
    // icons.
    i += 2 + count;
  }
  return icons;
}

std::unique_ptr<CaptureStream> X11ScreenCaptureService::makeStream(std::uint32_t windowId,
                                                                   const CaptureOptions& options,
                                                                   CaptureStreamOutput& output) {
  requireCaptureSize(windowId, options);
  // The stream is given the display name rather than this connection; makeStream neither locks
  // mutex_ nor touches connection_.
  return std::make_unique<X11WindowStream>(displayName_, windowId, options, output);
}

}  // namespace orvalith
