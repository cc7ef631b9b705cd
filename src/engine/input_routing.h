#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "input/focus_manager.h"
#include "input/input_injector.h"
#include "support/blocking_pool.h"
#include "transport/packet_formats.h"

namespace orvalith {

// The headset's input, carried out on a thread of its own: posting events, focusing before a
// click, raising, resizing and reading the keymap all wait on the display server, and a stalled
// display server must stall neither signaling nor the user interface. The work runs one item
// after the other, in arrival order.
class InputRouting {
 public:
  // Either may be null: without a poster there is no input, without a controller neither focus
  // nor resize.
  InputRouting(std::shared_ptr<EventPoster> poster, std::shared_ptr<WindowController> controller);
  ~InputRouting();  // finishes what is queued
  InputRouting(const InputRouting&) = delete;
  InputRouting& operator=(const InputRouting&) = delete;

  // Where a stream's input goes, from its start and after every move of its window; any thread.
  void setTarget(std::uint8_t streamId, const InputTarget& target);
  // The stream takes no more input, and what its events left pressed is released after the
  // events already queued. Any thread.
  void removeTarget(std::uint8_t streamId);
  // Releases what the events of every stream left pressed, after the events already queued. Any
  // thread (the input server's event loop calls it when a connection ends).
  void releaseHeld();
  // The same, completing once the releases have gone to the desktop: a host that stops leaves
  // nothing pressed. Main thread only.
  boost::asio::awaitable<void> releaseHeldAndWait();

  // Queues the event of `record` for its stream's window; records of unknown streams, kinds or
  // types are dropped. Any thread (the input server's event loop calls it directly).
  void route(const InputEvent& record);
  // Brings `window` (of the application `className`) forward. Any thread; does not wait.
  void focusWindow(std::uint32_t window, const std::string& className);
  // Resizes the target's window (see FocusManager); resumes on the caller's executor. The target
  // is copied before the first suspension.
  boost::asio::awaitable<std::optional<ClientSize>> resizeWindow(const InputTarget& target,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height);
  // Completes when no resize awaited from the main thread is under way. Main thread only.
  boost::asio::awaitable<void> idle() { return thread_.idle(); }

 private:
  BlockingPool thread_{1};
  std::shared_ptr<FocusManager> focusManager_;  // null without a window controller
  std::unique_ptr<InputInjector> injector_;     // null without an event poster
  struct PendingMove {
    HeadsetInput event;
    std::shared_ptr<const InputTarget> target;
  };

  std::mutex mutex_;
  std::unordered_map<std::uint8_t, std::shared_ptr<const InputTarget>> targets_;
  std::shared_ptr<PendingMove> pendingMove_;  // the queued move newer ones replace
};

}  // namespace orvalith
