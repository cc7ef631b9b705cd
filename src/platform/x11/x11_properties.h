#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_window.h"
#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// Asks for up to `length` 32-bit units of `property` on `window`. With a `type` other than ANY
// the server answers a property stored under another type with its type and no value. Collect
// the answer with readProperty; sending every request first saves a round trip each.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, std::uint32_t length,
                                          xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);
// The answer to requestProperty; null when the window is gone or does not have the property.
Reply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection,
                                             xcb_get_property_cookie_t cookie);
// Both at once, for a single property.
Reply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection, xcb_window_t window,
                                             xcb_atom_t property, std::uint32_t length,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);

// The bytes of an 8-bit property as stored, without any change of encoding; none when `reply`
// is null or of another format.
std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply);
// The values of a 32-bit property (atoms, windows, cardinals); empty when `reply` is null or of
// another format.
std::vector<std::uint32_t> propertyCardinals(const xcb_get_property_reply_t* reply);
// The process ID in a _NET_WM_PID reply; 0 when there is none.
std::int32_t windowProcessId(const xcb_get_property_reply_t* reply);
// The class half of a WM_CLASS reply, which holds the instance and then the class, each ended by
// a NUL; empty when there is none.
std::string windowClassName(const xcb_get_property_reply_t* reply);

// The window manager's client windows, bottom to top (_NET_CLIENT_LIST_STACKING; the plain
// _NET_CLIENT_LIST where that is empty), read from the root window. None when the root window has
// no such list, as when no EWMH window manager runs; one that died may have left a stale list.
std::optional<std::vector<xcb_window_t>> stackedClientList(X11Connection& connection);

// The monitors' areas in root coordinates (RandR 1.5); the whole screen when none are listed.
std::vector<Rect> monitorAreas(X11Connection& connection);

}  // namespace orvalith::x11
