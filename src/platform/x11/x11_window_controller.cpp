#include "platform/x11/x11_window_controller.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/x11/x11_properties.h"
#include "support/logger.h"

namespace orvalith::x11 {
namespace {

// EWMH source indication: the request comes from a pager or taskbar, acting for the user, which
// window managers honour without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kStaticGravity = 10;
constexpr std::uint32_t kMoveResizeX = 1u << 8;
constexpr std::uint32_t kMoveResizeY = 1u << 9;
constexpr std::uint32_t kMoveResizeWidth = 1u << 10;
constexpr std::uint32_t kMoveResizeHeight = 1u << 11;
constexpr std::uint32_t kMaxWindowSize = 32767;
constexpr std::uint32_t kMaxDesktops = 64;
// Window managers wrap a client in a frame or two.
constexpr int kMaxFrameDepth = 4;

using Clock = std::chrono::steady_clock;

// What the answer to a checked request (an X error code, 0 or X11Connection::kConnectionLost)
// means for the caller.
WindowRequestResult resultOf(int answer) {
  switch (answer) {
    case 0:
      return WindowRequestResult::done;
    case XCB_WINDOW:  // BadWindow
      return WindowRequestResult::windowGone;
    case X11Connection::kConnectionLost:
      return WindowRequestResult::disconnected;
    default:
      return WindowRequestResult::refused;
  }
}

// Whether `window` is `ancestor` or lies inside it.
bool isWithin(xcb_connection_t* c, xcb_window_t window, xcb_window_t ancestor) {
  for (int depth = 0; depth <= kMaxFrameDepth && window != XCB_NONE; ++depth) {
    if (window == ancestor) return true;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree || tree->parent == tree->root) return false;
    window = tree->parent;
  }
  return false;
}

// Reads the connection's events until one announces a change of the root's `property` (selected
// by the caller); false once `deadline` passed first.
bool awaitRootChange(X11Connection& live, xcb_atom_t property, Clock::time_point deadline) {
  xcb_connection_t* c = live.get();
  xcb_flush(c);
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      if (reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->atom == property) {
        return true;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || live.hasError()) return false;
    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::unique_ptr<X11WindowController> X11WindowController::create(const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) {
    logger().error("Window control unavailable: cannot open X display '{}'", displayName);
    return nullptr;
  }
  return std::make_unique<X11WindowController>(std::move(connection), displayName);
}

X11WindowController::X11WindowController(std::unique_ptr<X11Connection> connection,
                                         std::string displayName)
    : connection_("Window control", std::move(displayName), std::move(connection)) {}

WindowRequestResult X11WindowController::sendRootMessage(X11Connection& live, std::uint32_t window,
                                                         xcb_atom_t type,
                                                         const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  std::copy(std::begin(data), std::end(data), message.data.data32);
  return resultOf(live.check(xcb_send_event_checked(
      live.get(), 0, live.root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&message))));
}

bool X11WindowController::managerSupports(X11Connection& live, xcb_atom_t property) {
  const auto supported =
      readProperty(live.get(), live.root(), live.atoms().netSupported, 1u << 12, XCB_ATOM_ATOM);
  const std::vector<std::uint32_t> atoms = propertyCardinals(supported.get());
  return std::find(atoms.begin(), atoms.end(), property) != atoms.end();
}

WindowRequestResult X11WindowController::activate(std::uint32_t window) {
  X11Connection* live = connection_.get();
  if (!live) return WindowRequestResult::disconnected;
  // Data: source, timestamp (none), the requester's active window (none).
  return sendRootMessage(*live, window, live->atoms().netActiveWindow,
                         {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
}

WindowRequestResult X11WindowController::raise(std::uint32_t window) {
  // Under a window manager this becomes a request it carries out on the window's frame.
  X11Connection* live = connection_.get();
  if (!live) return WindowRequestResult::disconnected;
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  return resultOf(live->check(
      xcb_configure_window_checked(live->get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above)));
}

WindowRequestResult X11WindowController::focus(std::uint32_t window) {
  X11Connection* live = connection_.get();
  if (!live) return WindowRequestResult::disconnected;
  return resultOf(live->check(
      xcb_set_input_focus_checked(live->get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME)));
}

bool X11WindowController::waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) {
  X11Connection* live = connection_.get();
  if (!live) return false;
  xcb_connection_t* c = live->get();
  const xcb_atom_t activeWindow = live->atoms().netActiveWindow;
  if (!managerSupports(*live, activeWindow)) {
    // No window manager to wait for: the focus request has taken effect already.
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return focus && isWithin(c, focus->focus, window);
  }
  // Watched before the first look, so that no change between the look and the wait goes unseen.
  // The mask is this connection's own: other clients' selections on the root stay as they are.
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, live->root(), XCB_CW_EVENT_MASK, &mask);
  const Clock::time_point deadline = Clock::now() + timeout;
  bool active = namesActive(*live, window);
  while (!active && awaitRootChange(*live, activeWindow, deadline)) {
    active = namesActive(*live, window);
  }
  mask = XCB_EVENT_MASK_NO_EVENT;
  live->check(xcb_change_window_attributes_checked(c, live->root(), XCB_CW_EVENT_MASK, &mask));
  // Changes announced before the mask was cleared have been queued meanwhile: none is wanted.
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
  }
  return active;
}

bool X11WindowController::namesActive(X11Connection& live, std::uint32_t window) {
  const auto reply =
      readProperty(live.get(), live.root(), live.atoms().netActiveWindow, 1, XCB_ATOM_WINDOW);
  const std::vector<std::uint32_t> active = propertyCardinals(reply.get());
  return !active.empty() && isWithin(live.get(), active.front(), window);
}

WindowRequestResult X11WindowController::resize(std::uint32_t window, std::uint32_t width,
                                                std::uint32_t height) {
  X11Connection* live = connection_.get();
  if (!live) return WindowRequestResult::disconnected;
  width = std::clamp<std::uint32_t>(width, 1, kMaxWindowSize);
  height = std::clamp<std::uint32_t>(height, 1, kMaxWindowSize);
  // A window that would grow past its monitor's usable area moves back into it.
  std::optional<std::pair<std::int32_t, std::int32_t>> origin;
  std::pair<std::int32_t, std::int32_t> frameOffset;  // the frame's corner from the client's
  if (const auto place = placementOf(*live, window)) {
    frameOffset = {static_cast<std::int32_t>(place->frameLeft),
                   static_cast<std::int32_t>(place->frameTop)};
    const Rect& usable = place->usable;
    const double right = usable.x + usable.width;
    const double bottom = usable.y + usable.height;
    if (place->client.x + width > right || place->client.y + height > bottom) {
      origin.emplace(static_cast<std::int32_t>(std::max(usable.x, right - width)),
                     static_cast<std::int32_t>(std::max(usable.y, bottom - height)));
    }
  }
  const xcb_atom_t moveResize = live->atoms().netMoveresizeWindow;
  if (managerSupports(*live, moveResize)) {
    // Without a move, gravity 0 keeps the window's own; with one, static gravity places the
    // client area itself at the point, whatever frame the window manager draws around it.
    std::uint32_t flags = kMoveResizeWidth | kMoveResizeHeight | (kSourcePager << 12);
    if (origin) flags |= kMoveResizeX | kMoveResizeY | kStaticGravity;
    return sendRootMessage(
        *live, window, moveResize,
        {flags, origin ? static_cast<std::uint32_t>(origin->first) : 0,
         origin ? static_cast<std::uint32_t>(origin->second) : 0, width, height});
  }
  if (origin) {
    // A plain request places what the window manager wraps the window in: the frame's corner.
    const std::uint32_t geometry[] = {
        static_cast<std::uint32_t>(origin->first - frameOffset.first),
        static_cast<std::uint32_t>(origin->second - frameOffset.second), width, height};
    return resultOf(live->check(
        xcb_configure_window_checked(live->get(), window,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                     geometry)));
  }
  const std::uint32_t size[] = {width, height};
  return resultOf(live->check(xcb_configure_window_checked(
      live->get(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size)));
}

std::optional<ClientSize> X11WindowController::maximumClientSize(std::uint32_t window) {
  X11Connection* live = connection_.get();
  if (!live) return std::nullopt;
  const auto place = placementOf(*live, window);
  if (!place) return std::nullopt;
  return ClientSize{static_cast<std::uint32_t>(std::max(1.0, place->usable.width)),
                    static_cast<std::uint32_t>(std::max(1.0, place->usable.height))};
}

std::optional<X11WindowController::Placement> X11WindowController::placementOf(
    X11Connection& live, std::uint32_t window) {
  xcb_connection_t* c = live.get();
  const Atoms& atoms = live.atoms();
  const xcb_window_t root = live.root();
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto originCookie = xcb_translate_coordinates(c, window, root, 0, 0);
  const auto extentsCookie =
      requestProperty(c, window, atoms.netFrameExtents, 4, XCB_ATOM_CARDINAL);
  const auto desktopCookie =
      requestProperty(c, root, atoms.netCurrentDesktop, 1, XCB_ATOM_CARDINAL);
  const auto workareaCookie =
      requestProperty(c, root, atoms.netWorkarea, 4 * kMaxDesktops, XCB_ATOM_CARDINAL);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, originCookie, nullptr));
  const std::vector<std::uint32_t> extents =
      propertyCardinals(readProperty(c, extentsCookie).get());
  const std::vector<std::uint32_t> desktop =
      propertyCardinals(readProperty(c, desktopCookie).get());
  const std::vector<std::uint32_t> workareas =
      propertyCardinals(readProperty(c, workareaCookie).get());
  if (!geometry || !origin) return std::nullopt;

  Placement place;
  place.client = Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                      static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
  // The monitor under the window's centre, else the first.
  const double centreX = place.client.x + place.client.width / 2;
  const double centreY = place.client.y + place.client.height / 2;
  const std::vector<Rect> monitors = monitorAreas(live);
  Rect area = monitors.front();
  for (const Rect& monitor : monitors) {
    if (centreX >= monitor.x && centreX < monitor.x + monitor.width && centreY >= monitor.y &&
        centreY < monitor.y + monitor.height) {
      area = monitor;
      break;
    }
  }
  // _NET_WORKAREA holds one rectangle per desktop, spanning all monitors: cut the monitor to it.
  const std::size_t index = 4 * static_cast<std::size_t>(desktop.empty() ? 0 : desktop[0]);
  if (index + 4 <= workareas.size()) {
    const double left = std::max<double>(area.x, workareas[index]);
    const double top = std::max<double>(area.y, workareas[index + 1]);
    const double right =
        std::min<double>(area.x + area.width, workareas[index] + workareas[index + 2]);
    const double bottom =
        std::min<double>(area.y + area.height, workareas[index + 1] + workareas[index + 3]);
    if (right > left && bottom > top) area = Rect{left, top, right - left, bottom - top};
  }
  // Frame extents: left, right, top, bottom.
  if (extents.size() == 4) {
    place.frameLeft = extents[0];
    place.frameTop = extents[2];
    area.x += extents[0];
    area.y += extents[2];
    area.width -= static_cast<double>(extents[0]) + extents[1];
    area.height -= static_cast<double>(extents[2]) + extents[3];
  }
  place.usable = area;
  return place;
}

}  // namespace orvalith::x11
