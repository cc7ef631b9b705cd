#include "platform/x11/x11_window_controller.h"

#include <algorithm>

#include "platform/x11/x11_properties.h"
#include "support/logger.h"

namespace orvalith::x11 {
namespace {

// EWMH source indication: the request comes from a pager or taskbar, acting for the user, which
// window managers honour without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kMoveResizeWidth = 1u << 10;
constexpr std::uint32_t kMoveResizeHeight = 1u << 11;
constexpr std::uint32_t kMaxWindowSize = 32767;
// Titles and class names, in 32-bit units.
constexpr std::uint32_t kMaxTextLength = 1024;

std::string textOf(const xcb_get_property_reply_t* reply) {
  return propertyText(reply).value_or(std::string());
}

}  // namespace

std::unique_ptr<X11WindowController> X11WindowController::create(const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) {
    logger().error("Window control unavailable: cannot open X display '{}'", displayName);
    return nullptr;
  }
  return std::make_unique<X11WindowController>(std::move(connection));
}

X11WindowController::X11WindowController(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

std::optional<std::vector<ClientWindow>> X11WindowController::clientWindows() {
  xcb_connection_t* connection = connection_->get();
  const Atoms& atoms = connection_->atoms();
  const auto ids = clientList(*connection_, ClientOrder::mapping);
  if (!ids) return std::nullopt;

  // Ask for every property of every window first, then collect: one round trip in all.
  struct Pending {
    xcb_window_t id;
    xcb_get_property_cookie_t pid, netName, name, wmClass;
  };
  std::vector<Pending> pending;
  pending.reserve(ids->size());
  for (const xcb_window_t id : *ids) {
    pending.push_back(
        {id, requestProperty(connection, id, atoms.netWmPid, 1, XCB_ATOM_CARDINAL),
         requestProperty(connection, id, atoms.netWmName, kMaxTextLength, atoms.utf8String),
         requestProperty(connection, id, XCB_ATOM_WM_NAME, kMaxTextLength),
         requestProperty(connection, id, XCB_ATOM_WM_CLASS, kMaxTextLength, XCB_ATOM_STRING)});
  }

  std::vector<ClientWindow> windows;
  windows.reserve(pending.size());
  for (const Pending& request : pending) {
    ClientWindow window;
    window.id = request.id;
    window.pid = windowProcessId(readProperty(connection, request.pid).get());
    const auto netName = readProperty(connection, request.netName);
    const auto name = readProperty(connection, request.name);
    window.title = netName ? textOf(netName.get()) : textOf(name.get());
    window.className = windowClassName(readProperty(connection, request.wmClass).get());
    windows.push_back(std::move(window));
  }
  return windows;
}

int X11WindowController::sendRootMessage(std::uint32_t window, xcb_atom_t type,
                                         const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  std::copy(std::begin(data), std::end(data), message.data.data32);
  return connection_->check(xcb_send_event_checked(
      connection_->get(), 0, connection_->root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&message)));
}

bool X11WindowController::managerSupports(xcb_atom_t property) {
  const auto supported = readProperty(connection_->get(), connection_->root(),
                                      connection_->atoms().netSupported, 1u << 12, XCB_ATOM_ATOM);
  const std::vector<std::uint32_t> atoms = propertyCardinals(supported.get());
  return std::find(atoms.begin(), atoms.end(), property) != atoms.end();
}

int X11WindowController::activate(std::uint32_t window) {
  // Data: source, timestamp (none), the requester's active window (none).
  return sendRootMessage(window, connection_->atoms().netActiveWindow,
                         {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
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
  const xcb_atom_t moveResize = connection_->atoms().netMoveresizeWindow;
  if (managerSupports(moveResize)) {
    // Gravity 0 keeps the window's own gravity; only width and height are given.
    const std::uint32_t flags = kMoveResizeWidth | kMoveResizeHeight | (kSourcePager << 12);
    return sendRootMessage(window, moveResize, {flags, 0, 0, width, height});
  }
  const std::uint32_t size[] = {width, height};
  return connection_->check(xcb_configure_window_checked(
      connection_->get(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
}

}  // namespace orvalith::x11
