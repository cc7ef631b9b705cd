#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalith {

// A client area's size in pixels.
struct ClientSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ClientSize&) const = default;
};

// Activates, raises, focuses and resizes other applications' windows. Status results are
// 0 on success and a platform error code otherwise. Called on one thread at a time (the input
// thread).
class WindowController {
 public:
  virtual ~WindowController() = default;

  // Asks the window manager to make `window` the active one, as a pager or taskbar would.
  virtual int activate(std::uint32_t window) = 0;
  // Puts `window` on top of its siblings.
  virtual int raise(std::uint32_t window) = 0;
  // Gives `window` the keyboard focus.
  virtual int focus(std::uint32_t window) = 0;
  // Whether the window manager has made `window` the active one, waiting up to `timeout` for it
  // to carry out what was asked: where keys and a click go next. False when it did not or the
  // window is gone.
  virtual bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) = 0;
  // Asks for a new size of the client area; the position stays.
  virtual int resize(std::uint32_t window, std::uint32_t width, std::uint32_t height) = 0;
  // The largest client area `window` can have on screen: the work area of the monitor it is on
  // (without panels and docks), less the window manager's frame. None when the window is gone.
  virtual std::optional<ClientSize> maximumClientSize(std::uint32_t window) = 0;
};

}  // namespace orvalith
