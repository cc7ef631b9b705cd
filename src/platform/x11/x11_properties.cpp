/*
 * Wraps XCB property reads: a request is sent as a cookie and its reply collected later, and a
 * property that is not there comes back as a null reply. Decoders turn a reply into bytes, 32-bit
 * values, a process ID or a WM_CLASS class name, and each gives an empty result for a null reply
 * or one of the wrong format. stackedClientList uses these on the root window, and monitorAreas
 * asks RandR for monitor rectangles and falls back to the whole screen.
 */
#include "platform/x11/x11_properties.h"

#include <xcb/randr.h>

namespace orvalith::x11 {
namespace {

// In 32-bit units: room for 64K client windows.
constexpr std::uint32_t kMaxClients = 1u << 16;

}  // namespace

xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, std::uint32_t length,
                                          xcb_atom_t type) {
  // Delete is 0, so reading never removes the property, and the offset is 0; a value longer than
  // `length` units comes back cut short.
  return xcb_get_property(connection, 0, window, property, type, 0, length);
}

Reply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection,
                                             xcb_get_property_cookie_t cookie) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  // The server answers a missing property with type None rather than an error.
  if (reply && reply->type == XCB_NONE) reply.reset();
  return reply;
}

Reply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection, xcb_window_t window,
                                             xcb_atom_t property, std::uint32_t length,
                                             xcb_atom_t type) {
  return readProperty(connection, requestProperty(connection, window, property, length, type));
}

std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply) {
  // Format is the unit size in bits, so a 32-bit value under the same atom gives none rather than
  // raw bytes.
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  // The length is in bytes and the value is not NUL-ended, so embedded NULs are kept: WM_CLASS
  // "xterm\0XTerm\0" gives 12 bytes.
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::vector<std::uint32_t> propertyCardinals(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type == XCB_NONE || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  // The length is in bytes.
  return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
}

std::int32_t windowProcessId(const xcb_get_property_reply_t* reply) {
  const std::vector<std::uint32_t> values = propertyCardinals(reply);
  // Only the first value counts; any further values are ignored.
  return values.empty() ? 0 : static_cast<std::int32_t>(values.front());
}

std::string windowClassName(const xcb_get_property_reply_t* reply) {
  const std::string classes = propertyText(reply).value_or(std::string());
  // Traced: "xterm\0XTerm\0" splits at 5, `rest` is "XTerm\0" and the result is "XTerm"; with no
  // second NUL, the rest of the text is taken whole.
  const std::size_t split = classes.find('\0');
  if (split == std::string::npos) return {};
  const std::string rest = classes.substr(split + 1);
  return rest.substr(0, rest.find('\0'));
}

std::optional<std::vector<xcb_window_t>> stackedClientList(X11Connection& connection) {
  const Atoms& atoms = connection.atoms();
  const auto read = [&](xcb_atom_t property) -> std::optional<std::vector<xcb_window_t>> {
    const auto reply = readProperty(connection.get(), connection.root(), property, kMaxClients);
    // Checking the format here keeps a property of another format apart from an empty list: it
    // gives none rather than an empty vector.
    if (!reply || reply->format != 32) return std::nullopt;
    return propertyCardinals(reply.get());
  };
  // Some window managers keep only the plain list, or keep the stacking one empty.
  auto stacking = read(atoms.netClientListStacking);
  if (stacking && !stacking->empty()) return stacking;
  // A plain list that is present but empty gives an empty vector, not none.
  return read(atoms.netClientList);
}

std::vector<Rect> monitorAreas(X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  std::vector<Rect> result;
  if (connection.hasExtension(&xcb_randr_id)) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
          c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
      if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          result.push_back(Rect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                                static_cast<double>(it.data->width),
                                static_cast<double>(it.data->height)});
        }
      }
    }
  }
  // Reached without RandR, with an older version, on a failed reply or when no monitor is listed;
  // a 1920x1080 screen gives {0, 0, 1920, 1080}.
  if (result.empty()) {
    const xcb_screen_t* screen = connection.screen();
    result.push_back(Rect{0, 0, static_cast<double>(screen->width_in_pixels),
                          static_cast<double>(screen->height_in_pixels)});
  }
  return result;
}

}  // namespace orvalith::x11
