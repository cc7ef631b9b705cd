#include "platform/x11/xcb_connection.h"

namespace orvalith::x11 {

std::unique_ptr<XcbConnection> XcbConnection::open(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);  // also required for a connection that failed
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<XcbConnection>(connection, screens.data);
}

XcbConnection::~XcbConnection() { xcb_disconnect(connection_); }

xcb_atom_t XcbConnection::atom(std::string_view name) {
  const std::string key(name);
  if (const auto found = atoms_.find(key); found != atoms_.end()) return found->second;
  const auto cookie =
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  if (!reply) return XCB_NONE;
  atoms_.emplace(key, reply->atom);
  return reply->atom;
}

int XcbConnection::check(xcb_void_cookie_t cookie) {
  XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
  if (error) return error->error_code;
  // A lost connection answers no request with an error, yet none of them was carried out.
  return xcb_connection_has_error(connection_) != 0 ? kConnectionLost : 0;
}

}  // namespace orvalith::x11
