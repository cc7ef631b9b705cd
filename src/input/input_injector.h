#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/focus_manager.h"
#include "input/headset_input.h"
#include "input/input_target.h"
#include "platform/event_poster.h"

namespace orvalith {

// Turns the headset's input events into synthetic pointer, wheel and key events aimed at a
// streamed window. Called on one thread (the input thread), one event after the other in
// arrival order.
class InputInjector {
 public:
  // Pixels of scroll delta per wheel click.
  static constexpr int kPixelsPerWheelClick = 40;

  // Neither may be null; without a desktop to post to, make no injector.
  InputInjector(std::shared_ptr<EventPoster> poster, std::shared_ptr<FocusManager> focusManager);

  // Posts `event` aimed at `target`: pointer kinds to the mouse handling, key kinds to the
  // keyboard handling.
  void processInput(const HeadsetInput& event, const InputTarget& target);
  // Replaces the event's modifiers with the known bits of `modifiers`.
  static void applyModifiers(KeyEvent& event, ModifierFlags modifiers);

  // Lets go of the buttons and keys that the events of `streamId` pressed and no event released
  // (the headset went away holding them): the buttons where the pointer is, then the keys, the
  // last pressed first. One info line when something was held.
  void releaseHeld(std::uint8_t streamId);
  // The same for every stream.
  void releaseHeld();

 private:
  // What one stream's events hold down, in the order it went down. Only what the headset
  // pressed: the modifiers a poster presses around a key it lets go of itself.
  struct Held {
    std::vector<MouseButton> buttons;
    std::vector<KeyName> keys;
  };

  void handleMouseEvent(const HeadsetInput& event, const InputTarget& target);
  void handleKeyboardEvent(const HeadsetInput& event);
  void pressed(std::uint8_t streamId, MouseButton button);
  void pressed(std::uint8_t streamId, KeyName key);
  // Released by the headset, whichever stream the press was aimed at: the pointer and the
  // keyboard are one each.
  void released(MouseButton button);
  void released(KeyName key);

  std::shared_ptr<EventPoster> poster_;
  std::shared_ptr<FocusManager> focusManager_;
  std::map<std::uint8_t, Held> held_;
  ScreenPoint pointer_;  // where the last pointer event went
  // Scroll pixels short of a whole wheel click, per stream id, carried to its next scroll.
  std::unordered_map<std::uint8_t, int> scrollRemainder_;
};

}  // namespace orvalith
