#include "platform/x11/x11_window_controller.h"

#include <algorithm>
#include <cstring>

#include "support/logger.h"

namespace orvalith::x11 {
namespace {

// EWMH source indication: the request comes from a pager or taskbar, acting for the user, which
// window managers honour without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kMoveResizeWidth = 1u << 10;
constexpr std::uint32_t kMoveResizeHeight = 1u << 11;
constexpr std::uint32_t kMaxWindowSize = 32767;

XcbReply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection,
                                                xcb_get_property_cookie_t cookie) {
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (reply && reply->type == XCB_NONE) reply.reset();
  return reply;
}

std::string propertyText(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

}  // namespace

std::unique_ptr<X11WindowController> X11WindowController::create(const std::string& displayName) {
  auto connection = XcbConnection::open(displayName);
  if (!connection) {
    logger().error("Window control unavailable: cannot open X display '{}'", displayName);
    return nullptr;
  }
  return std::make_unique<X11WindowController>(std::move(connection));
}

X11WindowController::X11WindowController(std::unique_ptr<XcbConnection> connection)
    : connection_(std::move(connection)) {}

std::optional<std::vector<ClientWindow>> X11WindowController::clientWindows() {
  xcb_connection_t* connection = connection_->get();
  const xcb_atom_t clientList = connection_->atom("_NET_CLIENT_LIST");
  const xcb_atom_t pidAtom = connection_->atom("_NET_WM_PID");
  const xcb_atom_t nameAtom = connection_->atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = connection_->atom("UTF8_STRING");

  const auto list =
      readProperty(connection, xcb_get_property(connection, 0, connection_->root(), clientList,
                                                XCB_ATOM_WINDOW, 0, 1u << 16));
  if (!list || list->format != 32) return std::nullopt;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  const int count = xcb_get_property_value_length(list.get()) / 4;

  // Ask for every property of every window first, then collect: one round trip in all.
  struct Pending {
    xcb_window_t id;
    xcb_get_property_cookie_t pid, netName, name, wmClass;
  };
  std::vector<Pending> pending;
  pending.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const xcb_window_t id = ids[i];
    pending.push_back(
        {id, xcb_get_property(connection, 0, id, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
         xcb_get_property(connection, 0, id, nameAtom, utf8, 0, 1024),
         xcb_get_property(connection, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
         xcb_get_property(connection, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024)});
  }

  std::vector<ClientWindow> windows;
  windows.reserve(pending.size());
  for (const Pending& request : pending) {
    ClientWindow window;
    window.id = request.id;
    if (const auto pid = readProperty(connection, request.pid);
        pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
      window.pid = static_cast<std::int32_t>(
          *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get())));
    }
    const auto netName = readProperty(connection, request.netName);
    const auto name = readProperty(connection, request.name);
    window.title = netName ? propertyText(netName.get()) : propertyText(name.get());
    // WM_CLASS holds the instance and then the class, each ended by a NUL.
    const std::string wmClass = propertyText(readProperty(connection, request.wmClass).get());
    if (const auto split = wmClass.find('\0'); split != std::string::npos) {
      const std::string rest = wmClass.substr(split + 1);
      window.className = rest.substr(0, rest.find('\0'));
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

int X11WindowController::sendRootMessage(std::uint32_t window, const char* type,
                                         const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = connection_->atom(type);
  std::copy(std::begin(data), std::end(data), message.data.data32);
  return connection_->check(xcb_send_event_checked(
      connection_->get(), 0, connection_->root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&message)));
}

bool X11WindowController::managerSupports(const char* property) {
  xcb_connection_t* connection = connection_->get();
  const auto supported =
      readProperty(connection, xcb_get_property(connection, 0, connection_->root(),
                                                connection_->atom("_NET_SUPPORTED"), XCB_ATOM_ATOM,
                                                0, 1u << 12));
  if (!supported || supported->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const auto* end = atoms + xcb_get_property_value_length(supported.get()) / 4;
  return std::find(atoms, end, connection_->atom(property)) != end;
}

int X11WindowController::activate(std::uint32_t window) {
  // Data: source, timestamp (none), the requester's active window (none).
  return sendRootMessage(window, "_NET_ACTIVE_WINDOW", {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
}

int X11WindowController::raise(std::uint32_t window) {
  // Under a window manager this becomes a request it carries out on the window's frame.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  return connection_->check(xcb_configure_window_checked(connection_->get(), window,
                                                         XCB_CONFIG_WINDOW_STACK_MODE, &above));
}

int X11WindowController::focus(std::uint32_t window) {
  return connection_->check(xcb_set_input_focus_checked(connection_->get(), XCB_INPUT_FOCUS_PARENT,
                                                        window, XCB_CURRENT_TIME));
}

int X11WindowController::resize(std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  width = std::clamp<std::uint32_t>(width, 1, kMaxWindowSize);
  height = std::clamp<std::uint32_t>(height, 1, kMaxWindowSize);
  if (managerSupports("_NET_MOVERESIZE_WINDOW")) {
    // Gravity 0 keeps the window's own gravity; only width and height are given.
    const std::uint32_t flags = kMoveResizeWidth | kMoveResizeHeight | (kSourcePager << 12);
    return sendRootMessage(window, "_NET_MOVERESIZE_WINDOW", {flags, 0, 0, width, height});
  }
  const std::uint32_t size[] = {width, height};
  return connection_->check(xcb_configure_window_checked(
      connection_->get(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
}

}  // namespace orvalith::x11
