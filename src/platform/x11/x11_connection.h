#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace orvalith::x11 {

// xcb allocates replies, errors and events with malloc; they are released with free().
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The atoms capture and input use, interned together.
struct Atoms {
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t netSupported = XCB_NONE;
  xcb_atom_t netSupportingWmCheck = XCB_NONE;
  xcb_atom_t netActiveWindow = XCB_NONE;
  xcb_atom_t netMoveresizeWindow = XCB_NONE;
  xcb_atom_t netClientList = XCB_NONE;
  xcb_atom_t netClientListStacking = XCB_NONE;
  xcb_atom_t netWmName = XCB_NONE;
  xcb_atom_t netWmPid = XCB_NONE;
  xcb_atom_t netWmIcon = XCB_NONE;
  xcb_atom_t netWmState = XCB_NONE;
  xcb_atom_t netWmStateHidden = XCB_NONE;
  xcb_atom_t netWmWindowType = XCB_NONE;
  xcb_atom_t netWorkarea = XCB_NONE;
  xcb_atom_t netCurrentDesktop = XCB_NONE;
  xcb_atom_t netFrameExtents = XCB_NONE;
  // _NET_WM_WINDOW_TYPE_ NORMAL, DIALOG, UTILITY, DESKTOP, DOCK, TOOLBAR, MENU, SPLASH,
  // NOTIFICATION, TOOLTIP, DROPDOWN_MENU and POPUP_MENU: the order of capture's WindowType.
  std::vector<xcb_atom_t> windowTypes;
};

// One connection to the X server, closed on destruction. The server frees everything a client
// created (redirects, damage objects, pixmaps, SHM attachments) when the client disconnects.
// Not thread-safe (the atom cache): one thread at a time. Capture opens one per service (behind
// its lock) and one per stream thread, input two on the input thread.
class X11Connection {
 public:
  // Connects to `displayName` (empty: $DISPLAY); null when no server answers there or it has no
  // such screen.
  static std::unique_ptr<X11Connection> open(const std::string& displayName);
  // The display `open` connects to, for messages: `displayName`, else $DISPLAY (empty if unset).
  static std::string resolvedName(const std::string& displayName);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
  // Interned on first use in one round trip, then cached; XCB_NONE where the server did not answer.
  const Atoms& atoms();
  // Whether the server offers the extension (answer cached by xcb).
  bool hasExtension(xcb_extension_t* extension) const;
  // What `check` answers once the connection to the server is lost (no X error code is 0xFFFF).
  static constexpr int kConnectionLost = 0xFFFF;
  // Waits for a checked request: 0 when it succeeded, else the X error code.
  int check(xcb_void_cookie_t cookie);

 private:
  X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<Atoms> atoms_;
};

}  // namespace orvalith::x11
