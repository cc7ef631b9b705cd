#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvalith::x11 {

// xcb allocates replies and errors with malloc; they are released with free().
struct XcbFree {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// One connection to an X server for the input backends, closed on destruction. Used from one
// thread (the main thread).
class XcbConnection {
 public:
  // Connects to `displayName` (empty: $DISPLAY); null when no server answers.
  static std::unique_ptr<XcbConnection> open(const std::string& displayName);
  // Takes ownership of `connection`; `screen` belongs to it.
  XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  // Interned on first use, then cached; XCB_NONE when the server does not answer.
  xcb_atom_t atom(std::string_view name);
  // What `check` answers once the connection to the server is lost (no X error code is 0xFFFF).
  static constexpr int kConnectionLost = 0xFFFF;
  // Waits for a checked request: 0 when it succeeded, else the X error code.
  int check(xcb_void_cookie_t cookie);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace orvalith::x11
