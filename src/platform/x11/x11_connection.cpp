/*
 * Wraps one xcb connection. open connects and settles on the screen the display name asks for, and
 * atoms interns a fixed set of names once, in a single round trip, through tables of names. check
 * turns a checked void request into an X error code or the lost-connection value.
 */
#include "platform/x11/x11_connection.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace orvalith::x11 {
namespace {

// A name paired with the Atoms field it fills, so one loop stores every reply; a new atom needs
// both a field and an entry here.
struct NamedAtom {
  const char* name;
  xcb_atom_t Atoms::*member;
};
constexpr NamedAtom kNamedAtoms[] = {
    {"UTF8_STRING", &Atoms::utf8String},
    {"_NET_SUPPORTED", &Atoms::netSupported},
    {"_NET_SUPPORTING_WM_CHECK", &Atoms::netSupportingWmCheck},
    {"_NET_ACTIVE_WINDOW", &Atoms::netActiveWindow},
    {"_NET_MOVERESIZE_WINDOW", &Atoms::netMoveresizeWindow},
    {"_NET_CLIENT_LIST", &Atoms::netClientList},
    {"_NET_CLIENT_LIST_STACKING", &Atoms::netClientListStacking},
    {"_NET_WM_NAME", &Atoms::netWmName},
    {"_NET_WM_PID", &Atoms::netWmPid},
    {"_NET_WM_ICON", &Atoms::netWmIcon},
    {"_NET_WM_STATE", &Atoms::netWmState},
    {"_NET_WM_STATE_HIDDEN", &Atoms::netWmStateHidden},
    {"_NET_WM_WINDOW_TYPE", &Atoms::netWmWindowType},
    {"_NET_WORKAREA", &Atoms::netWorkarea},
    {"_NET_CURRENT_DESKTOP", &Atoms::netCurrentDesktop},
    {"_NET_FRAME_EXTENTS", &Atoms::netFrameExtents},
};
// In the order Atoms::windowTypes promises.
constexpr const char* kWindowTypeNames[] = {
    "_NET_WM_WINDOW_TYPE_NORMAL",        "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
};

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
  int screenNumber = 0;
  // Null makes xcb read $DISPLAY; screenNumber receives the screen the name selects, 1 for ":0.1"
  // and 0 when none is given.
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);  // also required for a connection that failed
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to that screen; a name asking for a screen past the last leaves rem at 0, and the open
  // fails.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11Connection>(new X11Connection(connection, it.data));
}

std::string X11Connection::resolvedName(const std::string& displayName) {
  if (!displayName.empty()) return displayName;
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

bool X11Connection::hasExtension(xcb_extension_t* extension) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
  return data && data->present;
}

const Atoms& X11Connection::atoms() {
  // The cache is filled even when some replies failed, so an atom left XCB_NONE stays so for the
  // life of this connection.
  if (atoms_) return *atoms_;
  // only_if_exists is 0, so the server creates an atom it does not know rather than answering
  // none.
  const auto intern = [this](const char* name) {
    return xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  };
  const auto value = [this](xcb_intern_atom_cookie_t cookie) -> xcb_atom_t {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : XCB_NONE;
  };
  // Every request first, then every reply: one round trip in all.
  std::array<xcb_intern_atom_cookie_t, std::size(kNamedAtoms)> named{};
  for (std::size_t i = 0; i < named.size(); ++i) named[i] = intern(kNamedAtoms[i].name);
  std::array<xcb_intern_atom_cookie_t, std::size(kWindowTypeNames)> types{};
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = intern(kWindowTypeNames[i]);

  auto atoms = std::make_unique<Atoms>();
  for (std::size_t i = 0; i < named.size(); ++i) {
    atoms.get()->*kNamedAtoms[i].member = value(named[i]);
  }
  // windowTypes is filled in kWindowTypeNames order, the order capture's WindowType indexes by.
  for (const xcb_intern_atom_cookie_t cookie : types) atoms->windowTypes.push_back(value(cookie));
  atoms_ = std::move(atoms);
  return *atoms_;
}

int X11Connection::check(xcb_void_cookie_t cookie) {
  // Blocks until the server has processed the request.
  Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
  if (error) return error->error_code;
  // A lost connection answers no request with an error, yet none of them was carried out.
  return hasError() ? kConnectionLost : 0;
}

}  // namespace orvalith::x11
