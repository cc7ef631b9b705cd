#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace orvalith::x11 {

// xcb replies are malloc'ed by xcb and freed with free().
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The atoms the capture code reads.
struct Atoms {
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t wmState = XCB_NONE;
  xcb_atom_t netSupportingWmCheck = XCB_NONE;
  xcb_atom_t netClientList = XCB_NONE;
  xcb_atom_t netClientListStacking = XCB_NONE;
  xcb_atom_t netWmName = XCB_NONE;
  xcb_atom_t netWmPid = XCB_NONE;
  xcb_atom_t netWmIcon = XCB_NONE;
  xcb_atom_t netWmState = XCB_NONE;
  xcb_atom_t netWmStateHidden = XCB_NONE;
  xcb_atom_t netWmWindowType = XCB_NONE;
  // _NET_WM_WINDOW_TYPE_* in the order of WindowType's enumerators, normal first.
  std::vector<xcb_atom_t> windowTypes;
};

// One connection to the X server, closed on destruction. The server frees everything a client
// created (redirects, damage objects, pixmaps, SHM attachments) when the client disconnects.
class X11Connection {
 public:
  // Connects to `displayName` (empty: $DISPLAY). Throws CaptureError when that fails.
  static std::unique_ptr<X11Connection> open(const std::string& displayName);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
  // Interned on first use, then cached.
  const Atoms& atoms();
  // Whether the server offers the extension (answer cached by xcb).
  bool hasExtension(xcb_extension_t* extension) const;

 private:
  X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<Atoms> atoms_;
};

}  // namespace orvalith::x11
