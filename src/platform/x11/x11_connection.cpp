#include "platform/x11/x11_connection.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "media/screen_capture_service.h"

namespace orvalith::x11 {

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    throw CaptureError(CaptureError::Code::unavailable,
                       fmt::format("Screen capture needs an X11 session: cannot open display "
                                   "\"{}\"",
                                   name ? name : ""));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    throw CaptureError(CaptureError::Code::unavailable, "The X11 display has no screen");
  }
  return std::unique_ptr<X11Connection>(new X11Connection(connection, it.data));
}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

bool X11Connection::hasExtension(xcb_extension_t* extension) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
  return data && data->present;
}

const Atoms& X11Connection::atoms() {
  if (atoms_) return *atoms_;
  static constexpr std::array kNames = {
      "UTF8_STRING",
      "WM_STATE",
      "_NET_SUPPORTING_WM_CHECK",
      "_NET_CLIENT_LIST",
      "_NET_CLIENT_LIST_STACKING",
      "_NET_WM_NAME",
      "_NET_WM_PID",
      "_NET_WM_ICON",
      "_NET_WM_STATE",
      "_NET_WM_STATE_HIDDEN",
      "_NET_WM_WINDOW_TYPE",
      // The window types, in WindowType's order.
      "_NET_WM_WINDOW_TYPE_NORMAL",
      "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_UTILITY",
      "_NET_WM_WINDOW_TYPE_DESKTOP",
      "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_WINDOW_TYPE_TOOLBAR",
      "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_NOTIFICATION",
      "_NET_WM_WINDOW_TYPE_TOOLTIP",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
      "_NET_WM_WINDOW_TYPE_POPUP_MENU",
  };
  constexpr std::size_t kFirstType = 11;
  std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection_, 0, std::strlen(kNames[i]), kNames[i]);
  }
  std::array<xcb_atom_t, kNames.size()> values{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    values[i] = reply ? reply->atom : XCB_NONE;
  }
  auto atoms = std::make_unique<Atoms>();
  atoms->utf8String = values[0];
  atoms->wmState = values[1];
  atoms->netSupportingWmCheck = values[2];
  atoms->netClientList = values[3];
  atoms->netClientListStacking = values[4];
  atoms->netWmName = values[5];
  atoms->netWmPid = values[6];
  atoms->netWmIcon = values[7];
  atoms->netWmState = values[8];
  atoms->netWmStateHidden = values[9];
  atoms->netWmWindowType = values[10];
  atoms->windowTypes.assign(values.begin() + kFirstType, values.end());
  atoms_ = std::move(atoms);
  return *atoms_;
}

}  // namespace orvalith::x11
