#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_window.h"
#include "platform/window_controller.h"
#include "platform/x11/renewable_connection.h"
#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// Controls client windows through the window manager's EWMH protocol (_NET_CLIENT_LIST,
// _NET_ACTIVE_WINDOW, _NET_MOVERESIZE_WINDOW), falling back to plain configure requests where no
// window manager runs. One thread at a time.
class X11WindowController final : public WindowController {
 public:
  // Null, with a log line, when the display cannot be opened.
  static std::unique_ptr<X11WindowController> create(const std::string& displayName = "");

  X11WindowController(std::unique_ptr<X11Connection> connection, std::string displayName);
  X11WindowController(const X11WindowController&) = delete;
  X11WindowController& operator=(const X11WindowController&) = delete;

  // WindowController
  WindowRequestResult activate(std::uint32_t window) override;
  WindowRequestResult raise(std::uint32_t window) override;
  WindowRequestResult focus(std::uint32_t window) override;
  bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) override;
  WindowRequestResult resize(std::uint32_t window, std::uint32_t width,
                             std::uint32_t height) override;
  std::optional<ClientSize> maximumClientSize(std::uint32_t window) override;

 private:
  // Sends an EWMH request about `window` to the root window, where the window manager listens.
  WindowRequestResult sendRootMessage(X11Connection& live, std::uint32_t window, xcb_atom_t type,
                                      const std::uint32_t (&data)[5]);
  // Whether a window manager runs and lists `property` in _NET_SUPPORTED.
  bool managerSupports(X11Connection& live, xcb_atom_t property);
  // Whether the root's _NET_ACTIVE_WINDOW names `window`, or the client in it where `window` is a
  // frame.
  bool namesActive(X11Connection& live, std::uint32_t window);

  struct Placement {
    Rect client;           // the client area in root coordinates
    Rect usable;           // where the client area may be: its monitor's work area, less the frame
    double frameLeft = 0;  // the window manager's frame, left of and above the client area
    double frameTop = 0;
  };
  // None when the window is gone.
  std::optional<Placement> placementOf(X11Connection& live, std::uint32_t window);

  RenewableConnection connection_;
};

}  // namespace orvalith::x11
