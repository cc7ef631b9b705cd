#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith {

// A client area's size in pixels.
struct ClientSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ClientSize&) const = default;
};

// What became of a request about a window.
enum class WindowRequestResult {
  done,          // carried out, or handed to the window manager, which carries it out
  windowGone,    // no such window (any more)
  refused,       // the window manager or the display turned it down
  unsupported,   // this desktop offers no way to do it
  disconnected,  // the display or the window manager cannot be reached
};

// How the log names `result`.
constexpr std::string_view describe(WindowRequestResult result) {
  switch (result) {
    case WindowRequestResult::done:
      return "done";
    case WindowRequestResult::windowGone:
      return "window gone";
    case WindowRequestResult::refused:
      return "refused";
    case WindowRequestResult::unsupported:
      return "not possible on this desktop";
    case WindowRequestResult::disconnected:
      return "display not reachable";
  }
  return "unknown";
}

// Activates, raises, focuses and resizes other applications' windows. Called on one thread at a
// time (the input thread).
class WindowController {
 public:
  virtual ~WindowController() = default;

  // Asks the window manager to make `window` the active one, as a pager or taskbar would.
  virtual WindowRequestResult activate(std::uint32_t window) = 0;
  // Puts `window` on top of its siblings.
  virtual WindowRequestResult raise(std::uint32_t window) = 0;
  // Gives `window` the keyboard focus.
  virtual WindowRequestResult focus(std::uint32_t window) = 0;
  // Whether the window manager has made `window` the active one, waiting up to `timeout` for it
  // to carry out what was asked: where keys and a click go next. False when it did not or the
  // window is gone.
  virtual bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) = 0;
  // Asks for a new size of the client area; the position stays.
  virtual WindowRequestResult resize(std::uint32_t window, std::uint32_t width,
                                     std::uint32_t height) = 0;
  // The largest client area `window` can have on screen: the work area of the monitor it is on
  // (without panels and docks), less the window manager's frame. None when the window is gone.
  virtual std::optional<ClientSize> maximumClientSize(std::uint32_t window) = 0;
};

}  // namespace orvalith
