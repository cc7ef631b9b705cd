#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "input/focus_manager.h"
#include "input/input_target.h"
#include "platform/event_poster.h"
#include "transport/packet_formats.h"

namespace orvalith {

// Turns the headset's input records into synthetic pointer, wheel and key events aimed at a
// streamed window. Called on one thread (the input thread), one event after the other in
// arrival order.
class InputInjector {
 public:
  // Pixels of scroll delta per wheel click.
  static constexpr int kPixelsPerWheelClick = 40;

  // Neither may be null; without a desktop to post to, make no injector.
  InputInjector(std::shared_ptr<EventPoster> poster, std::shared_ptr<FocusManager> focusManager);

  // Dispatches mouse (1) and keyboard (2) records aimed at `target`; ignores every other kind.
  void processInput(const InputEvent& event, const InputTarget& target);
  void handleMouseEvent(const InputEvent& event, const InputTarget& target);
  void handleKeyboardEvent(const InputEvent& event);
  // Replaces the event's modifiers with the known bits of `modifiers`.
  static void applyModifiers(KeyEvent& event, std::uint8_t modifiers);

 private:
  std::shared_ptr<EventPoster> poster_;
  std::shared_ptr<FocusManager> focusManager_;
  // Scroll pixels short of a whole wheel click, per stream id, carried to its next scroll.
  std::unordered_map<std::uint8_t, int> scrollRemainder_;
};

}  // namespace orvalith
