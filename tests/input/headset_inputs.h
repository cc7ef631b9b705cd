/*
 * Builds HeadsetInput events for the input tests, all on stream 1. Pointer events carry x and y as
 * fractions of the window with a button, scroll adds a delta, and key events carry a code and raw
 * modifier bits. Tests that need another stream change streamId on the returned event.
 */
#pragma once

#include <cstdint>

#include "input/headset_input.h"

namespace orvalith::testing {

// Events of stream 1 as the injector takes them; x and y run from 0 to 1 across the window.
inline HeadsetInput pointer(HeadsetInput::Kind kind, double x, double y,
                            MouseButton button = MouseButton::left) {
  HeadsetInput event;
  event.streamId = 1;
  event.kind = kind;
  event.x = x;
  event.y = y;
  event.button = button;
  return event;
}

inline HeadsetInput moveTo(double x, double y) {
  return pointer(HeadsetInput::Kind::pointerMove, x, y);
}

// Press and release default to (0, 0), the window's top-left corner.
inline HeadsetInput press(MouseButton button, double x = 0, double y = 0) {
  return pointer(HeadsetInput::Kind::buttonDown, x, y, button);
}

inline HeadsetInput release(MouseButton button, double x = 0, double y = 0) {
  return pointer(HeadsetInput::Kind::buttonUp, x, y, button);
}

// scroll builds on pointer, so its event carries the default left button along with the delta.
inline HeadsetInput scroll(int delta, double x = 0, double y = 0) {
  HeadsetInput event = pointer(HeadsetInput::Kind::scroll, x, y);
  event.scrollDelta = delta;
  return event;
}

inline HeadsetInput key(HeadsetInput::Kind kind, std::uint8_t code, std::uint8_t modifiers) {
  HeadsetInput event;
  event.streamId = 1;
  event.kind = kind;
  event.keyCode = code;
  // The bits are stored unfiltered; input_injector_test passes 0xF0 | 2 to check that the injector
  // drops bits it does not know.
  event.modifiers.bits = modifiers;
  return event;
}

inline HeadsetInput keyDown(std::uint8_t code, std::uint8_t modifiers = 0) {
  return key(HeadsetInput::Kind::keyDown, code, modifiers);
}

inline HeadsetInput keyUp(std::uint8_t code, std::uint8_t modifiers = 0) {
  return key(HeadsetInput::Kind::keyUp, code, modifiers);
}

inline HeadsetInput keyIgnored(std::uint8_t code) {
  return key(HeadsetInput::Kind::keyIgnored, code, 0);
}

}  // namespace orvalith::testing
